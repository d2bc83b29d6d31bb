// The filter graph manager ("FilgraphManager"): one object answering
// IGraphBuilder, IMediaControl, IMediaEvent, IMediaPosition and
// IMediaEventSink.
//
// Automatic connection (Render, Connect, RenderFile) tries the filters of
// the graph first, then registered filters in merit order (never one of
// merit MERIT_DO_NOT_USE or lower), recursively through converters until
// every stream ends in a renderer (a filter without output pins, or one
// flagged AM_FILTER_MISC_FLAGS_IS_RENDERER); a failed branch is removed.
//
// Reference clock: at Run, the first filter offering IReferenceClock,
// searched from the renderers upstream (connected filters first), else the
// system clock. State changes go from the renderers upstream.
//
// Position: the graph seeks every connected output pin that answers
// IMediaSeeking; the current position is the start position plus the
// stream time, and the stop position once the stream completed.
#pragma once
#include "media/interfaces/automation.h"

namespace plumtree {

// A new, empty graph manager.
HRESULT CreateFilterGraph(IGraphBuilder** ppGraph);
HRESULT CreateFilgraphManager(IMediaControl** ppControl);

}  // namespace plumtree

inline constexpr CLSID CLSID_FilterGraph{0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
