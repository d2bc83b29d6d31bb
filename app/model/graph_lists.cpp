// The inspection lists of the current graph: filters and pins are found by
// selecting entries of the sorted lists, so the sort order decides.
#include "app/model/main_form.h"
#include "app/model/select_pin_form.h"
#include "app/model/strings.h"

namespace plumtree::app {

// The pin, filter and registered-filter references are dropped before the graph itself, so nothing
// taken from the old graph stays held.
void MainForm::releaseGraph() {
  selectedFilter.reset();
  selectedPin.reset();
  regFilterCollection.clear();
  graph.reset();
}

// Starts an empty graph with its registered filters listed and all inspection lists and labels
// cleared; throws when no graph can be made.
void MainForm::NewGraph() {
  releaseGraph();
  graph = s_.graphs.create();
  regFilterCollection = graph->regFilters();
  RefreshRegFilters();
  listFilters.clear();
  listPins.clear();
  txtPinInfo.setCaption("");
  lblFilterName.setCaption("");
  lblVendorInfo.setCaption("");
  playState = 0;
}

void MainForm::RefreshFilters() {
  listFilters.clear();
  for (auto& f : graph->filters()) listFilters.addItem(f->name());
  // The first filter is selected so that a selection exists whenever the list is not empty.
  if (listFilters.count() > 0) listFilters.setListIndex(0);
}

// Takes the first registered filter whose name matches the selected entry case-insensitively and
// creates it in the graph. For a file source a file is asked for, and cancelling returns before
// the list is refreshed. Every failure is ignored.
void MainForm::AddSelectedRegFilter() {
  try {
    if (listRegFilters.listIndex() < 0) return;
    const std::string wanted = listRegFilters.item(listRegFilters.listIndex());
    for (auto& reg : regFilterCollection) {
      if (!equalsNoCase(reg->name(), wanted)) continue;
      auto filter = reg->filter();
      if (filter->isFileSource()) {
        OpenFileRequest req;
        req.title = "Open File";
        req.multiSelect = false;
        auto chosen = s_.dialogs.openFile(req);
        if (!chosen || chosen->selection.empty()) return;
        filter->setFilename(chosen->selection);
      }
      RefreshFilters();
      return;
    }
  } catch (const std::exception&) {
  }
}

// Every filter whose name matches is visited and none stops the loop, so with duplicate names the
// last one is the one kept, and its pins are listed.
void MainForm::listFilters_Click() {
  try {
    if (listFilters.listIndex() < 0 || !graph) return;
    const std::string wanted = listFilters.item(listFilters.listIndex());
    for (auto& f : graph->filters()) {
      std::string name = f->name();
      if (!equalsNoCase(name, wanted)) continue;
      selectedFilter = f;
      lblFilterName.setCaption(name);
      lblVendorInfo.setCaption(f->vendorInfo());
      listPins.clear();
      for (auto& p : f->pins()) listPins.addItem(p->name());
    }
    if (listPins.count() > 0) listPins.select(0);
  } catch (const std::exception&) {
  }
}

// The first pin whose name matches becomes selectedPin, and its connection, if any, is shown with
// its direction.
void MainForm::listPins_Click() {
  try {
    if (listPins.listIndex() < 0 || !selectedFilter) return;
    const std::string wanted = listPins.item(listPins.listIndex());
    for (auto& p : selectedFilter->pins()) {
      if (!equalsNoCase(p->name(), wanted)) continue;
      selectedPin = p;
      std::string direction = p->direction() == 0 ? "Direction: Input" : "Direction: Output";
      if (auto c = p->connection())
        txtPinInfo.setCaption("Connected to pin: " + c->peerPin + " " + " on filter: " + c->peerFilter + " " +
                              "\r\nMedia Type: " + c->majorType + "\r\nSub Type: " + c->subType + " " + "\r\n" +
                              direction);
      else
        txtPinInfo.setCaption(" \r\n" + direction);
      return;
    }
  } catch (const std::exception&) {
  }
}

// Calls the given pin member on the selected pin, then lists the filters again, since rendering or
// disconnecting changes the graph; failures are ignored.
void MainForm::onSelectedPin(void (PinInfo::*tool)()) {
  try {
    if (!selectedPin) return;
    ((*selectedPin).*tool)();
    RefreshFilters();
  } catch (const std::exception&) {
  }
}

void MainForm::cmdRender_Click() { onSelectedPin(&PinInfo::render); }

void MainForm::cmdDisconnect_Click() { onSelectedPin(&PinInfo::disconnect); }

// A file already listed under its own path as a filter name is not added again.
void MainForm::cmdSource_Click() {
  try {
    if (!graph) return;
    OpenFileRequest req;
    req.filter = "Media files (*.mpg;*.avi;*.mov;*.wav;*.mp3;*.qaf;*.mmm)|*.mpg;*.avi;*.mov;*.wav;*.mp3;*.qaf;*.mmm|";
    req.title = "Open File";
    req.multiSelect = false;
    auto chosen = s_.dialogs.openFile(req);
    if (!chosen || chosen->selection.empty()) return;
    for (const auto& name : listFilters.items())
      if (equalsNoCase(name, chosen->selection)) return;
    graph->addSourceFilter(chosen->selection);
    RefreshFilters();
  } catch (const std::exception&) {
  }
}

void MainForm::cmdConnect_Click() {
  if (!selectedPin || !graph) return;
  // A step that fails is tried once more after the selected pin has been
  // disconnected (it may be connected already); a second failure ends it.
  auto step = [this](const std::function<void()>& body) {
    try {
      body();
      return true;
    } catch (const std::exception&) {
    }
    try {
      selectedPin->disconnect();
      body();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  // The dialog is filled with the selected pin's direction, the graph and the selected filter
  // before it is shown.
  SelectPinForm dialog;
  if (!step([&] {
        dialog.OtherDir = selectedPin->direction();
        dialog.g_objMC = graph;
        dialog.g_objFI = selectedFilter;
        dialog.RefreshFilters();
        s_.dialogs.showSelectPin(dialog);
      }))
    return;
  // Nothing is connected when the dialog was cancelled or no pin was picked.
  if (!dialog.confirmed || !dialog.g_objPI) return;
  if (!step([&] { selectedPin->connect(*dialog.g_objPI); })) return;
  try {
    RefreshFilters();
  } catch (const std::exception&) {
  }
}

}  // namespace plumtree::app
