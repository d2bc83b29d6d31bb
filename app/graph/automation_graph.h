// The window's graph view over the framework's automation objects
// (FilgraphManager with IMediaControl, IMediaPosition, IMediaEvent and the
// filter, pin and media type descriptions).
#pragma once
#include "app/model/graph.h"

namespace plumtree::app {

class AutomationGraphFactory : public GraphFactory {
 public:
  std::shared_ptr<FilterGraph> create() override;
};

}  // namespace plumtree::app
