/*
 * Drives the pin-choosing dialog. RefreshFilters lists each filter of g_objMC that has a candidate
 * pin. A filter click makes the matching filter g_objFI and lists its candidate pins. A pin click
 * or OK sets g_objPI by looking the pin's name up in g_objFI. OK and Cancel only set confirmed and
 * closed, which the caller reads together with g_objPI. Names match without regard to case, so
 * among equal names the first wins.
 */
#include "app/model/select_pin_form.h"

#include "app/model/strings.h"

namespace plumtree::app {

SelectPinForm::SelectPinForm() {
  Caption.setCaption("Connect to Pin");
  lblFilters.setCaption("Filters");
  lblPins.setCaption("Pins");
  lblVendor.setCaption("Vendor Info:");
  VendorInfo.setVisible(false);
  OK.setCaption("OK");
  Cancel.setCaption("Cancel");
  listFilters.onClick = [this] { listFilters_Click(); };
  listPins.onClick = [this] { listPins_Click(); };
  OK.onClick = [this] {
    // With no pin selected, OK keeps the previous g_objPI yet still confirms.
    if (listPins.listIndex() >= 0) g_objPI = pinNamed(listPins.item(listPins.listIndex()));
    confirmed = true;
    closed = true;
  };
  Cancel.onClick = [this] {
    confirmed = false;
    closed = true;
  };
}

std::shared_ptr<PinInfo> SelectPinForm::pinNamed(const std::string& name) {
  if (!g_objFI) return nullptr;
  for (auto& p : g_objFI->pins())
    if (equalsNoCase(p->name(), name)) return p;
  return nullptr;
}

void SelectPinForm::RefreshFilters() {
  listFilters.clear();
  listPins.clear();
  if (!g_objMC) return;
  for (auto& f : g_objMC->filters()) {
    for (auto& p : f->pins()) {
      if (!candidate(*p)) continue;
      listFilters.addItem(f->name());
      // One list entry per filter, however many candidate pins it has.
      break;
    }
  }
  if (listFilters.count() > 0) listFilters.select(0);
}

void SelectPinForm::listFilters_Click() {
  if (listFilters.listIndex() < 0 || !g_objMC) return;
  const std::string wanted = listFilters.item(listFilters.listIndex());
  for (auto& f : g_objMC->filters()) {
    if (!equalsNoCase(f->name(), wanted)) continue;
    g_objFI = f;
    VendorInfo.setCaption(f->vendorInfo());
    listPins.clear();
    for (auto& p : f->pins())
      if (candidate(*p)) listPins.addItem(p->name());
    // Only the first filter whose name matches is used; the pin list is rebuilt only when one
    // matches.
    break;
  }
  if (listPins.count() > 0) listPins.select(0);
}

void SelectPinForm::listPins_Click() {
  if (listPins.listIndex() >= 0) g_objPI = pinNamed(listPins.item(listPins.listIndex()));
}

}  // namespace plumtree::app
