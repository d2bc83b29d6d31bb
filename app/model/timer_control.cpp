/*
 * Wraps a QTimer in a control that starts disabled. setEnabled starts or stops the QTimer, and a
 * timeout runs onTimer only while the control is enabled.
 */
#include "app/model/timer_control.h"

namespace plumtree::app {

TimerControl::TimerControl(std::string name, int intervalMs) : Control(std::move(name)), interval_(intervalMs) {
  Control::setEnabled(false);
  timer_.setInterval(intervalMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (enabled()) fire();
  });
}

void TimerControl::setEnabled(bool on) {
  Control::setEnabled(on);
  if (on)
    timer_.start();
  else
    timer_.stop();
}

}  // namespace plumtree::app
