// A test-only driver for the real program: with PLUMTREE_WINDOW_AUTOMATE set
// to a folder, the window converts the files it was started with into that
// folder with 標準モード, through its own widgets, measures how long the
// window went without handling events during the batch, writes a report
// beside the outputs and closes. Never active otherwise.
#pragma once
#include <QString>

namespace plumtree::window {

class MainWindow;
class QtDialogs;

void StartAutomation(MainWindow& window, QtDialogs& dialogs, const QString& outputFolder, int expectedSources);

// With PLUMTREE_WINDOW_SCREENSHOTS set to a folder: pictures of the window at
// start, with its sources listed, on each settings tab, of the output folder
// dialog and during a batch (cancelled after the picture), then closes.
void StartScreenshots(MainWindow& window, QtDialogs& dialogs, const QString& folder, int expectedSources);

}  // namespace plumtree::window
