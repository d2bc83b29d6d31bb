// The description objects handed to applications (collections, filter,
// registered filter, pin and media type info). They hold the graph.
#pragma once
#include <vector>

#include "media/com/com_ptr.h"
#include "media/interfaces/automation.h"
#include "media/registry/filter_registry.h"

namespace plumtree {

HRESULT CreateCollection(std::vector<ComPtr<IUnknown>> items, IAMCollection** pp);
HRESULT CreateFilterInfo(IGraphBuilder* graph, IBaseFilter* filter, IFilterInfo** pp);
HRESULT CreateRegFilterInfo(IGraphBuilder* graph, const RegisteredFilter& record, IRegFilterInfo** pp);
HRESULT CreatePinInfo(IGraphBuilder* graph, IPin* pin, IPinInfo** pp);
HRESULT CreateMediaTypeInfo(const AM_MEDIA_TYPE& mt, IMediaTypeInfo** pp);

}  // namespace plumtree
