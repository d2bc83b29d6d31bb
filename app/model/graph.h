// The filter graph as the window sees it: the automation objects' view of a
// graph manager, its registered filters, its filters and their pins. Every
// call throws GraphFailure when the graph refuses it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace plumtree::app {

class GraphFailure : public std::runtime_error {
 public:
  GraphFailure(const std::string& what, std::int32_t hr) : std::runtime_error(what), hr_(hr) {}
  std::int32_t hr() const { return hr_; }

 private:
  std::int32_t hr_;
};

// Event codes the window looks at.
inline constexpr long kEcComplete = 1;
inline constexpr long kEcUserAbort = 2;
inline constexpr long kEcErrorAbort = 3;

struct PinConnection {
  std::string peerPin;
  std::string peerFilter;
  std::string majorType;  // GUID text in braces
  std::string subType;
};

class PinInfo {
 public:
  virtual ~PinInfo() = default;
  virtual std::string name() = 0;
  virtual int direction() = 0;  // 0 input, 1 output
  virtual std::optional<PinConnection> connection() = 0;
  virtual void render() = 0;
  virtual void disconnect() = 0;
  virtual void connect(PinInfo& other) = 0;
};

class FilterInfo {
 public:
  virtual ~FilterInfo() = default;
  virtual std::string name() = 0;
  virtual std::string vendorInfo() = 0;
  virtual std::vector<std::shared_ptr<PinInfo>> pins() = 0;
  virtual bool isFileSource() = 0;
  virtual void setFilename(const std::string& path) = 0;
};

class RegFilterInfo {
 public:
  virtual ~RegFilterInfo() = default;
  virtual std::string name() = 0;
  // Creates the filter and adds it to the graph it was taken from.
  virtual std::shared_ptr<FilterInfo> filter() = 0;
};

class FilterGraph {
 public:
  virtual ~FilterGraph() = default;
  virtual std::vector<std::shared_ptr<RegFilterInfo>> regFilters() = 0;
  virtual std::vector<std::shared_ptr<FilterInfo>> filters() = 0;
  virtual void addSourceFilter(const std::string& path) = 0;
  virtual void renderFile(const std::string& path) = 0;
  virtual void run() = 0;
  virtual void pause() = 0;
  virtual void stop() = 0;
  // Seconds.
  virtual double duration() = 0;
  virtual double currentPosition() = 0;
  virtual void setCurrentPosition(double seconds) = 0;
  virtual double stopTime() = 0;
  virtual void setStopTime(double seconds) = 0;
  // The event code that ended playback, or 0 when none came within the time.
  virtual long waitForCompletion(int milliseconds) = 0;
};

class GraphFactory {
 public:
  virtual ~GraphFactory() = default;
  // A new graph manager; throws when none can be made.
  virtual std::shared_ptr<FilterGraph> create() = 0;
};

}  // namespace plumtree::app
