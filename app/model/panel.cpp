// The conversion settings panel: write-back into the selected source's row,
// couplings, frame budget, picture defaults and presets.
#include <cstdio>

#include "app/model/main_form.h"
#include "app/model/rounding.h"
#include "app/model/time_text.h"

namespace plumtree::app {

namespace {
// Left edges for the settings frames. kHidden places a frame far off to the left, while kShown
// places it in the panel.
constexpr int kShown = 2160;
constexpr int kHidden = -21600;
}  // namespace

// Without a selected row, writeBack drops the value, so the controls change but the table does
// not.
bool MainForm::hasRow() const { return Listmp3.count() > 0 && Listmp3.listIndex() >= 0; }

void MainForm::writeBack(int column, std::int32_t value) {
  if (hasRow()) table.at(Listmp3.listIndex(), column) = value;
}

std::string MainForm::ShareText() const {
  // Width times height as a share of the full 30 x 20 = 600. For example, 23 x 15 = 345 gives 345
  // / 6 = "57.50%", and 600 gives "100.00%".
  auto product = static_cast<std::int16_t>(HScroll3.value() * HScroll4.value());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%05.2f%%", product / 6.0);
  return buf;
}

// Gives a result from 0 to 3: Option13 adds 2, and Option4 (not Option3) adds 1.
int MainForm::EncodeModeNumber() const { return (Option13.value() ? 2 : 0) + (Option3.value() ? 0 : 1); }

// Falls to 3 for Option11 and also when none of the first three options is set.
int MainForm::AspectNumber() const {
  if (Option8.value()) return 0;
  if (Option9.value()) return 1;
  if (Option10.value()) return 2;
  return 3;
}

void MainForm::FrameBudgetDefault() {
  int base;
  if (Option3.value())
    base = Option13.value() ? 8192 : 12288;
  else
    base = Option13.value() ? 12288 : 16384;
  // The base budget is scaled by area / 600. For example, Option3 with Option13 at 23 x 15 gives
  // 8192 * 345 / 600 = 4710.4, rounded to 4710.
  double area = static_cast<std::int16_t>(HScroll3.value() * HScroll4.value());
  HScroll2.setValue(static_cast<int>(roundToInt(base * area / 600.0)));
}

void MainForm::ApplyPictureDefaults() {
  int sharp, ss;
  // Quality picks sharpness and saturation, and source brightness picks contrast and brightness.
  // The last branch of each also covers no option being set.
  if (Option5.value()) {
    sharp = 0, ss = 1;
  } else if (Option6.value()) {
    sharp = 1, ss = 5;
  } else {
    sharp = 3, ss = 6;
  }
  int contrast, bright;
  if (Option15.value()) {
    contrast = 50, bright = 50;
  } else if (Option16.value()) {
    contrast = 90, bright = 80;
  } else {
    contrast = 80, bright = 99;
  }
  HScSharp.setValue(sharp);
  HScSs.setValue(ss);
  HScContrast.setValue(contrast);
  HScBright.setValue(bright);
}

void MainForm::widthToHeight() {
  if (chkscale.value() || chkfull.value()) return;
  // Keeps a 3:2 shape: width 23 gives 23 / 3 * 2 = 15.33, rounded to 15. Skipped while scale
  // change or full output is checked.
  HScroll4.setValue(static_cast<int>(roundToInt(HScroll3.value() / 3.0 * 2.0)));
}

void MainForm::heightToWidth() {
  if (chkscale.value() || chkfull.value()) return;
  HScroll3.setValue(static_cast<int>(roundToInt(HScroll4.value() / 2.0 * 3.0)));
}

// p must be 0, 1 or 2 because it indexes kMusic unchecked. Preset 2 gives the 23 x 15 picture with
// the lowest quality. Controls and both defaults are set first, so the row copies the values they
// produced.
void MainForm::ApplyPreset(int p) {
  Option4.setValue(true);
  (p == 0 ? Option14 : Option13).setValue(true);
  (p == 2 ? Option5 : Option6).setValue(true);
  (p == 2 ? Option15 : Option16).setValue(true);
  HScroll3.setValue(p == 2 ? 23 : 30);
  HScroll4.setValue(p == 2 ? 15 : 20);
  chkscale.setValue(0);
  chkfull.setValue(0);
  static constexpr int kMusic[3] = {0, 2, 4};
  Combo1.setListIndex(kMusic[p]);
  Combo2.setListIndex(0);
  Option1.setValue(true);
  FrameBudgetDefault();
  ApplyPictureDefaults();
  if (hasRow()) {
    auto& row = table.row(Listmp3.listIndex());
    row[kColPreset] = p;
    row[kColVideoType] = 1;
    row[kColQuality] = p == 2 ? 0 : 1;
    row[kColSourceBright] = p == 2 ? 0 : 1;
    // Stored mode codes follow the option clicks: Option14 writes 1 and Option13 writes 0.
    row[kColEncodeMode] = p == 0 ? 1 : 0;
    row[kColContrast] = HScContrast.value();
    row[kColBright] = HScBright.value();
    row[kColSharp] = HScSharp.value();
    row[kColSaturation] = HScSs.value();
    row[kColFrameSize] = HScroll2.value();
    row[kColWidth] = HScroll3.value();
    row[kColHeight] = HScroll4.value();
    row[kColChangeScale] = chkscale.value();
    row[kColFullOut] = chkfull.value();
    row[kColMusicMode] = Combo1.listIndex();
    row[kColVolume] = Combo2.listIndex();
    row[kColChannel] = 0;
    // The range labels are refreshed from the row's stored start and end, which a preset leaves
    // unchanged.
    Labelstart.setCaption(FrametoS(row[kColStart]));
    Labelend.setCaption(FrametoS(row[kColEnd]));
  }
}

void MainForm::showTab() {
  // Tab t + 1 moves its frames to kShown, and all other tabs' frames move to kHidden. Tab 1 owns
  // Frame2 to Frame4.
  std::vector<Label*> tabs[4] = {{&Frame2, &Frame3, &Frame4}, {&Frame5, &Frame6}, {&Frame8, &Frame11}, {&Frame7}};
  for (int t = 0; t < 4; ++t)
    for (Label* f : tabs[t]) f->setLeft(t + 1 == TabStrip1.selected() ? kShown : kHidden);
}

void MainForm::switchPresetManual() {
  // When checked, the tabbed manual panel is shown. When unchecked, Frame12's presets are shown
  // and all eight tab frames are pushed to kHidden.
  if (chkover.value()) {
    Frame12.setVisible(false);
    TabStrip1.setVisible(true);
    showTab();
  } else {
    Frame12.setVisible(true);
    TabStrip1.setVisible(false);
    for (Label* f : {&Frame2, &Frame3, &Frame4, &Frame5, &Frame6, &Frame7, &Frame8, &Frame11}) f->setLeft(kHidden);
  }
}

void MainForm::wirePanel() {
  Option3.onClick = [this] {
    writeBack(kColVideoType, 0);
    Option14.setEnabled(true);
    FrameBudgetDefault();
  };
  // Option13 is selected before the budget is recomputed, so the budget uses that mode's base.
  Option4.onClick = [this] {
    Option13.setValue(true);
    writeBack(kColVideoType, 1);
    FrameBudgetDefault();
  };
  auto modeClick = [this](int v) {
    writeBack(kColEncodeMode, v);
    for (OptionButton* o : {&Option5, &Option6, &Option7, &Option15, &Option16, &Option17}) o->setEnabled(true);
    FrameBudgetDefault();
  };
  // These codes differ from EncodeModeNumber, where Option13 adds 2.
  Option13.onClick = [modeClick] { modeClick(0); };
  Option14.onClick = [modeClick] { modeClick(1); };
  OptionButton* quality[3] = {&Option5, &Option6, &Option7};
  OptionButton* bright[3] = {&Option15, &Option16, &Option17};
  for (int i = 0; i < 3; ++i) {
    quality[i]->onClick = [this, i] {
      writeBack(kColQuality, i);
      ApplyPictureDefaults();
    };
    bright[i]->onClick = [this, i] {
      writeBack(kColSourceBright, i);
      ApplyPictureDefaults();
    };
    // Releasing the mouse on a quality or brightness option reapplies the defaults as well.
    quality[i]->onMouseUp = [this](int) { ApplyPictureDefaults(); };
    bright[i]->onMouseUp = [this](int) { ApplyPictureDefaults(); };
  }
  OptionButton* aspect[4] = {&Option8, &Option9, &Option10, &Option11};
  for (int i = 0; i < 4; ++i)
    aspect[i]->onClick = [this, i] {
      writeBack(kColAspect, i);
      FrameBudgetDefault();
    };
  Option1.onClick = [this] { writeBack(kColChannel, 0); };
  Option2.onClick = [this] { writeBack(kColChannel, 1); };
  // The first music entry disables both channel options, and any other entry enables them.
  Combo1.onClick = [this] {
    writeBack(kColMusicMode, Combo1.listIndex());
    Option1.setEnabled(Combo1.listIndex() != 0);
    Option2.setEnabled(Combo1.listIndex() != 0);
  };
  Combo2.onClick = [this] { writeBack(kColVolume, Combo2.listIndex()); };

  struct Picture {
    ScrollBar* bar;
    Label* label;
    int column;
  };
  // Each picture bar writes its own column and shows its value, both while scrolling and on
  // change.
  for (Picture p : {Picture{&HScContrast, &LabContrast, kColContrast}, Picture{&HScBright, &LabBright, kColBright},
                    Picture{&HScSharp, &LabSharp, kColSharp}, Picture{&HScSs, &LabSs, kColSaturation}}) {
    auto h = [this, p] {
      writeBack(p.column, p.bar->value());
      p.label->setCaption(std::to_string(p.bar->value()));
    };
    p.bar->onChange = h;
    p.bar->onScroll = h;
  }
  // Only a change writes back; scrolling updates just the label. Whole kilobytes are shown: 4710
  // gives "4KB".
  HScroll2.onChange = [this] {
    writeBack(kColFrameSize, HScroll2.value());
    Label25.setCaption(std::to_string(HScroll2.value() / 1024) + "KB");
  };
  HScroll2.onScroll = [this] { Label25.setCaption(std::to_string(HScroll2.value() / 1024) + "KB"); };
  // The caption shows eight times the value (30 gives 240). The height is then coupled and the
  // budget recomputed.
  auto width = [this] {
    writeBack(kColWidth, HScroll3.value());
    Label27.setCaption(std::to_string(HScroll3.value() * 8));
    Label29.setCaption(ShareText());
    widthToHeight();
    FrameBudgetDefault();
  };
  HScroll3.onChange = width;
  HScroll3.onScroll = width;
  auto height = [this] {
    writeBack(kColHeight, HScroll4.value());
    Label28.setCaption(std::to_string(HScroll4.value() * 8));
    Label29.setCaption(ShareText());
    heightToWidth();
    FrameBudgetDefault();
  };
  HScroll4.onChange = height;
  HScroll4.onScroll = height;
  chkscale.onClick = [this] {
    Label29.setCaption(ShareText());
    writeBack(kColChangeScale, chkscale.value());
    chkfull.setEnabled(chkscale.value() == 0);
    widthToHeight();
    FrameBudgetDefault();
  };
  chkfull.onClick = [this] {
    writeBack(kColFullOut, chkfull.value());
    widthToHeight();
  };
  // Presets react to a left-button mouse-up, not to onClick.
  OptionButton* presets[3] = {&Option18, &Option19, &Option20};
  for (int i = 0; i < 3; ++i)
    presets[i]->onMouseUp = [this, i](int button) {
      if (button == OptionButton::kLeftButton) ApplyPreset(i);
    };
  Command5.onClick = [this] { FrameBudgetDefault(); };
  Command6.onClick = [this] { ApplyPictureDefaults(); };
  chkover.onClick = [this] { switchPresetManual(); };
  TabStrip1.onClick = [this] { showTab(); };
  HScroll1.onChange = [this] {
    Label13.setCaption(std::to_string(HScroll1.value()) + "MB");
    // Megabytes are shifted into bytes: 256 gives 268435456, and the maximum of 512 gives
    // 536870912, which fits in int32. The value is saved at once on change.
    limitSize = static_cast<std::int32_t>(HScroll1.value()) << 20;
    s_.settings.write("SaveMovie", "LimitSize", std::to_string(limitSize));
  };
  HScroll1.onScroll = [this] { Label13.setCaption(std::to_string(HScroll1.value()) + "MB"); };
}

}  // namespace plumtree::app
