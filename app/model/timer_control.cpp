#include "app/model/timer_control.h"

namespace plumtree::app {

TimerControl::TimerControl(std::string name, int intervalMs) : Control(std::move(name)), interval_(intervalMs) {
  timer_.setInterval(intervalMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (enabled_) fire();
  });
}

void TimerControl::setEnabled(bool on) {
  enabled_ = on;
  if (on)
    timer_.start();
  else
    timer_.stop();
}

}  // namespace plumtree::app
