// The conversion graph of one part: source, sound filters and encoder added
// first, then every source pin rendered so that the graph routes the streams
// to them.
#include "app/model/main_form.h"
#include "app/model/messages.h"
#include "app/model/strings.h"

namespace plumtree::app {

void MainForm::BuildEncodeGraph(const std::string& sourcePath) {
  graphFailed_ = false;
  NewGraph();
  graph->addSourceFilter(sourcePath);
  RefreshFilters();
  std::string sourceName = listFilters.count() > 0 ? listFilters.item(0) : std::string();
  for (std::int16_t pos : {posBrisca, posPcm, posAcm, posEncoder}) {
    if (pos < listRegFilters.count()) listRegFilters.setListIndex(pos);
    AddSelectedRegFilter();
  }
  for (int i = 0; i < listFilters.count(); ++i)
    if (equalsNoCase(listFilters.item(i), sourceName)) {
      listFilters.select(i);
      break;
    }
  int pins = listPins.count();
  for (int j = 0; j < pins; ++j) {
    listPins.select(j);
    if (selectedPin) selectedPin->render();
  }
  RefreshFilters();
  for (int i = 0; i < listFilters.count(); ++i)
    if (equalsNoCase(listFilters.item(i), "Tavo Video Encoder")) {
      listFilters.select(i);
      break;
    }
  const std::string& info = txtPinInfo.caption();
  if (!equalsNoCase(info.substr(0, 16), "Connected to pin")) {
    std::string text = std::string(msg::kEncodeFailedPre) + sourcePath + msg::kEncodeFailedPost;
    // In a batch the box waits for its end, so that the other sources go on.
    if (batchActive_)
      report_.push_back(text);
    else
      showMessage(text);
    graphFailed_ = true;
    if (Listmp3.listIndex() >= 0) Listmp3.select(Listmp3.listIndex());
    return;
  }
  running = true;
  // The part ends exactly at the end of its range, however fast it converts.
  try {
    graph->setStopTime(endPosition);
  } catch (const GraphFailure&) {
  }
  RunGraph();
  Timer1.setEnabled(true);
}

}  // namespace plumtree::app
