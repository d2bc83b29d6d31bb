// The conversion graph of one part: source, sound filters and encoder added
// first, then every source pin rendered so that the graph routes the streams
// to them.
#include "app/model/batch_outputs.h"
#include "app/model/main_form.h"
#include "app/model/messages.h"
#include "app/model/strings.h"

namespace plumtree::app {

void MainForm::BuildEncodeGraph(const std::string& sourcePath) {
  graphFailed_ = false;
  NewGraph();
  graph->addSourceFilter(sourcePath);
  // A closed window has released the graph: leave the part unstarted.
  if (!breathe()) {
    turn_.release();
    DropEmptyFile(moviePath);
    return;
  }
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
    // No filter will write the reserved names; other batches go on.
    turn_.release();
    DropEmptyFile(moviePath);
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
    if (!rangeToEnd_) graph->setStopTime(endPosition);
  } catch (const GraphFailure&) {
  }
  // Started here rather than through the player's RunGraph, which lets a
  // failed start pass: a movie file the encoder cannot create must end the
  // part at once, not leave it waiting for a graph that never runs.
  try {
    graph->setCurrentPosition(stopPosition);
  } catch (const GraphFailure&) {
  }
  std::string startFailure;
  try {
    graph->run();
  } catch (const GraphFailure& e) {
    startFailure = SystemReason(e.hr());
    if (startFailure.empty()) startFailure = e.what();
  }
  playState = 2;
  // Both filters have opened their files (or failed to): the names in the
  // settings file may change now.
  turn_.release();
  if (!startFailure.empty()) {
    running = false;
    try {
      graph->stop();
    } catch (const GraphFailure&) {
    }
    DropEmptyFile(moviePath);
    throw OutputFailure("the conversion of " + sourcePath + " into " + moviePath + " could not start: " +
                        startFailure);
  }
  Timer1.setEnabled(true);
}

}  // namespace plumtree::app
