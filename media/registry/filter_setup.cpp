// CBaseFilter's IAMovieSetup: its setup record into and out of the filter
// registry. Here rather than with the filter, so base classes do not depend
// on the registry.
#include "media/base/filter.h"
#include "media/registry/filter_registry.h"

HRESULT CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    HRESULT hr = plumtree::UnregisterFilterRecord(*setup->clsID);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(2)) return hr;
    return plumtree::RegisterFilterRecord(plumtree::FilterRecordFromSetup(*setup));
}

HRESULT CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    HRESULT hr = plumtree::UnregisterFilterRecord(*setup->clsID);
    return hr == HRESULT_FROM_WIN32(2) ? S_OK : hr;
}
