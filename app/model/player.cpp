// The preview player and the encode-range markers.
#include "app/model/main_form.h"
#include "app/model/messages.h"
#include "app/model/time_text.h"

namespace plumtree::app {

// Starts or resumes the preview according to playState. In state 0 (stopped) it seeks to
// stopPosition while a batch is running and to 0 otherwise. The seek and the run each swallow
// their own GraphFailure, so a failed seek still leads to a run. State 1 (paused) only resumes,
// and any other state restarts from 0. playState becomes 2 only when no other exception left the
// switch.
void MainForm::RunGraph() {
  if (!graph) return;
  try {
    switch (playState) {
      case 0:
        try {
          graph->setCurrentPosition(running ? stopPosition : 0);
        } catch (const GraphFailure&) {
        }
        try {
          graph->run();
        } catch (const GraphFailure&) {
        }
        break;
      case 1:
        graph->run();
        break;
      default:
        graph->setCurrentPosition(0);
        graph->run();
    }
    playState = 2;
  } catch (const std::exception&) {
  }
}

// The timer and buttons switch to playing even when RunGraph failed, because RunGraph swallows
// every exception it catches.
void MainForm::play() {
  RunGraph();
  Timer1.setEnabled(true);
  cmdplay.setEnabled(false);
  cmdStop.setEnabled(true);
  cmdPause.setEnabled(true);
  pauseFlag = false;
}

void MainForm::pauseClick() {
  try {
    if (!pauseFlag) {
      if (graph) {
        // A stopped graph is not paused and pauseFlag stays false, so the next click tries to
        // pause again. With no graph at all, pauseFlag still toggles.
        if (playState == 0) return;
        graph->pause();
        playState = 1;
      }
      pauseFlag = true;
    } else {
      RunGraph();
      pauseFlag = false;
    }
  } catch (const std::exception&) {
  }
}

void MainForm::stopClick() {
  Timer1.setEnabled(false);
  try {
    if (graph) {
      graph->stop();
      playState = 0;
    }
  } catch (const std::exception&) {
    // When stopping throws, the buttons, slider and bar keep their current state.
    return;
  }
  // Play stays disabled while a batch is running.
  if (!running) cmdplay.setEnabled(true);
  cmdStop.setEnabled(false);
  cmdPause.setEnabled(false);
  try {
    Sder.setValue(0);
  } catch (const std::exception&) {
    return;
  }
  Pbar.setValue(0);
  Labelcur.setCaption(Label8.caption());
}

void MainForm::closemusic() {
  Timer1.setEnabled(false);
  Sder.setValue(0);
  Pbar.setValue(0);
  if (!graph) return;
  try {
    graph->stop();
  } catch (const std::exception&) {
    return;
  }
  // The buttons are reset only when the graph was not already stopped. Sder and Pbar are zeroed
  // even with no graph.
  if (playState != 0) {
    playState = 0;
    cmdplay.setEnabled(true);
    cmdStop.setEnabled(false);
    cmdPause.setEnabled(false);
  }
}

void MainForm::markStart() {
  if (!hasRow()) return;
  auto& row = table.row(Listmp3.listIndex());
  int v = Sder.value();
  // The start must stay strictly before the end: with end 120, a slider value of 120 is rejected
  // with a message and nothing changes. Both labels are refreshed as mm:ss.
  if (v < row[kColEnd]) {
    row[kColStart] = v;
    Labelstart.setCaption(FrametoS(row[kColStart]));
    Labelend.setCaption(FrametoS(row[kColEnd]));
  } else {
    showMessage(msg::kStartAfterEnd);
  }
}

void MainForm::markEnd() {
  if (!hasRow()) return;
  auto& row = table.row(Listmp3.listIndex());
  int v = Sder.value();
  if (v > row[kColStart]) {
    row[kColEnd] = v;
    Labelstart.setCaption(FrametoS(row[kColStart]));
    Labelend.setCaption(FrametoS(row[kColEnd]));
  } else {
    showMessage(msg::kEndBeforeStart);
  }
}

}  // namespace plumtree::app
