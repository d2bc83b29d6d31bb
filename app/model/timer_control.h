// The window's timer control on Qt Core's event loop.
#pragma once
#include <QTimer>

#include "app/model/controls.h"

namespace plumtree::app {

class TimerControl : public Control {
 public:
  TimerControl(std::string name, int intervalMs);
  // Enabling (re)starts the interval, as the window's timer does.
  void setEnabled(bool on) override;
  int interval() const { return interval_; }
  // Runs the handler as an elapsed interval would.
  void fire() {
    if (onTimer) onTimer();
  }
  Handler onTimer;

 private:
  QTimer timer_;
  int interval_;
};

}  // namespace plumtree::app
