// The inspection tools: adding a source filter and connecting one pin
// through the pin-choice dialog.
#include <gtest/gtest.h>

#include "app/model/select_pin_form.h"
#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

using testing::FormFixture;

struct GraphTools : ::testing::Test {
  FormFixture fx;
  MainForm& f = *fx.form;
  std::string src;
  void SetUp() override {
    ASSERT_TRUE(fx.start());
    src = fx.world.addFile(fx.dir, "a.avi");
    f.NewGraph();
    f.graph->addSourceFilter(src);
    addRegistered("Tavo Video Encoder");
    addRegistered("PCM");
  }
  void addRegistered(const std::string& name) {
    for (int i = 0; i < f.listRegFilters.count(); ++i)
      if (f.listRegFilters.item(i) == name) f.listRegFilters.setListIndex(i);
    f.cmdAddRegFilter.click();
  }
  void selectFilter(const std::string& name) {
    for (int i = 0; i < f.listFilters.count(); ++i)
      if (f.listFilters.item(i) == name) f.listFilters.select(i);
    ASSERT_EQ(f.lblFilterName.caption(), name);
  }
  void selectPin(const std::string& name) {
    for (int i = 0; i < f.listPins.count(); ++i)
      if (f.listPins.item(i) == name) f.listPins.select(i);
  }
  // The pin text of `pin` on `filter`.
  std::string pinText(const std::string& filter, const std::string& pin) {
    selectFilter(filter);
    selectPin(pin);
    return f.txtPinInfo.caption();
  }
  // Answers the dialog by choosing `filter` and pressing OK.
  void choose(const std::string& filter) {
    fx.dialogs.onSelectPin = [filter](SelectPinForm& d) {
      for (int i = 0; i < d.listFilters.count(); ++i)
        if (d.listFilters.item(i) == filter) d.listFilters.select(i);
      d.OK.click();
    };
  }
};

TEST_F(GraphTools, DialogOffersOnlyFreePinsOfTheOtherDirection) {
  selectFilter(src);
  selectPin("Video");
  std::vector<std::string> filters, firstPins;
  fx.dialogs.onSelectPin = [&](SelectPinForm& d) {
    filters = d.listFilters.items();
    firstPins = d.listPins.items();
    EXPECT_EQ(d.OtherDir, 1);
    EXPECT_FALSE(d.VendorInfo.visible());
  };
  f.cmdConnect.click();
  // The source has only output pins; the two transforms one free input each.
  EXPECT_EQ(filters, (std::vector<std::string>{"Tavo Video Encoder", "PCM"}));
  EXPECT_EQ(firstPins, (std::vector<std::string>{"XForm In"}));
  // Cancelled: nothing connected.
  EXPECT_EQ(pinText(src, "Video"), " \r\nDirection: Output");
}

TEST_F(GraphTools, ConnectsTheChosenPinAndRetriesOnceAfterDisconnecting) {
  selectFilter(src);
  selectPin("Video");
  choose("Tavo Video Encoder");
  f.cmdConnect.click();
  EXPECT_EQ(pinText("Tavo Video Encoder", "XForm In").substr(0, 16), "Connected to pin");

  // Connected already: the first try fails, the pin is disconnected and the
  // connection made on the second.
  selectFilter(src);
  selectPin("Video");
  choose("PCM");
  f.cmdConnect.click();
  EXPECT_EQ(pinText("PCM", "XForm In").substr(0, 16), "Connected to pin");
  EXPECT_EQ(pinText("Tavo Video Encoder", "XForm In"), " \r\nDirection: Input");
}

TEST_F(GraphTools, AStepThatKeepsFailingEndsAfterOneRetry) {
  selectFilter(src);
  selectPin("Audio");
  // The chosen pin is taken before the connection is made, so both tries fail.
  fx.dialogs.onSelectPin = [&](SelectPinForm& d) {
    d.OK.click();
    for (auto& p : d.g_objFI->pins())
      if (p->direction() == 1) d.g_objPI->connect(*p);
  };
  f.cmdConnect.click();
  EXPECT_EQ(fx.dialogs.selectPinShown, 1);
  EXPECT_EQ(pinText(src, "Audio"), " \r\nDirection: Output");
}

TEST_F(GraphTools, AddSourceFilterOncePerPath) {
  std::string other = fx.world.addFile(fx.dir, "b.avi");
  fx.dialogs.nextOpen = OpenFileResult{other, "b.avi"};
  f.cmdSource.click();
  ASSERT_EQ(fx.dialogs.openRequests.size(), 1u);
  EXPECT_EQ(fx.dialogs.openRequests[0].filter,
            "Media files (*.mpg;*.avi;*.mov;*.wav;*.mp3;*.qaf;*.mmm)|*.mpg;*.avi;*.mov;*.wav;*.mp3;*.qaf;*.mmm|");
  const int n = f.listFilters.count();
  EXPECT_NE(std::find(f.listFilters.items().begin(), f.listFilters.items().end(), other), f.listFilters.items().end());
  // The same path in other letters is not added again; a cancelled dialog adds nothing.
  std::string upper = other;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  fx.dialogs.nextOpen = OpenFileResult{upper, ""};
  f.cmdSource.click();
  fx.dialogs.nextOpen.reset();
  f.cmdSource.click();
  EXPECT_EQ(f.listFilters.count(), n);
}

}  // namespace
}  // namespace plumtree::app
