// The window's own texts as the form model carries them: title, frames,
// labels, tabs, and the steps of the scroll bars.
#include <gtest/gtest.h>

#include "tests/app/fakes.h"

namespace plumtree::app {
namespace {

using testing::FormFixture;

TEST(FormTexts, TitleFramesAndLabels) {
  FormFixture fx;
  MainForm& f = *fx.form;
  // The window title carries the version text.
  EXPECT_EQ(f.caption(), "ムービーエンコーダー V1.30");
  // The form's name is reached through the member named Caption.
  EXPECT_EQ(f.Caption.name(), "frmMain");
  // Each control's caption, tooltip and visibility are checked, with the control's name printed on
  // a failure.
  struct Case {
    const Control& c;
    const char* caption;
    const char* tooltip;
  } cases[] = {
      {f.frameFilter, "ファイルの管理", "入力ビデオファイルとQVFファイルの管理"},
      {f.framePinInfo, "出力ファイル設定", "全体の設定"},
      {f.Frame1, "エンコード時間", "エンコードにかかる時間"},
      {f.Frame9, "出力フォルダ", "出力フォルダの設定"},
      {f.Frame10, "出力ファイルのサイズ", "出力ファイルのサイズ設定"},
      {f.Frame13, "", ""},
      {f.Label3, "圧縮率", ""},
      {f.Label4, "リミット", ""},
      {f.Label5, "音量", ""},
      {f.Label7, "サイズの上限", ""},
      {f.Label10, "横幅", ""},
      {f.Label12, "チャンネル", "使用チャンネルの設定"},
      {f.Label16, "シャープネス", ""},
      {f.Label17, "彩度", ""},
      {f.Label18, "明るさ", ""},
      {f.Label19, "コントラスト", ""},
      {f.Label20, "現在のファイル", "現在の出力ファイルサイズ"},
      {f.Label21, "累積経過時間", "総エンコード時間"},
      {f.Label23, "経過時間", "現在のファイルエンコード経過時間"},
      {f.Label26, "高さ", ""},
      // Line breaks belong to the texts.
      {f.Option19, "標準モード", "標準モード\n"},
      {f.chkover, "マニュアル設定", "プリセット、マニュアル設定切り替え\n\n"},
      {f.cmdOpen, "追加...\r\n", "入力ファイルを追加する"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.c.caption(), c.caption) << c.c.name();
    EXPECT_EQ(c.c.tooltip(), c.tooltip) << c.c.name();
    EXPECT_TRUE(c.c.visible()) << c.c.name();
  }
  // The tab strip holds four tabs in this order.
  EXPECT_EQ(f.TabStrip1.tabCaptions(), (std::vector<std::string>{"ソースタイプ", "基本", "拡張", "音声"}));
}

// Each scroll bar's small and large steps: HScroll2 moves by 1024 both ways, matching frame
// budgets such as 12288, which is 12 times 1024.
TEST(FormTexts, ScrollBarSteps) {
  FormFixture fx;
  MainForm& f = *fx.form;
  struct Case {
    const ScrollBar& bar;
    int small, large;
  } cases[] = {
      {f.HScContrast, 1, 10}, {f.HScBright, 1, 10}, {f.HScSharp, 1, 1}, {f.HScSs, 1, 1},   {f.HScroll1, 1, 4},
      {f.HScroll2, 1024, 1024}, {f.HScroll3, 1, 1}, {f.HScroll4, 1, 1}, {f.Sder, 1, 10},
  };
  for (const Case& c : cases) {
    // The bar's name is printed when a step does not match.
    EXPECT_EQ(c.bar.smallChange(), c.small) << c.bar.name();
    EXPECT_EQ(c.bar.largeChange(), c.large) << c.bar.name();
  }
}

}  // namespace
}  // namespace plumtree::app
