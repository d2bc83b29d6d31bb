// Headless stand-ins for the window's controls. A change made by the program
// runs the control's handler at once, nested inside the caller; assigning the
// value a control already has runs nothing. The Qt window mirrors these: every
// setter that changes what a control shows tells the control's observer, so a
// view redraws that one control and never re-reads the whole form.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plumtree::app {

// A value a control cannot hold (out of range, bad list index).
class InvalidPropertyValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Handler = std::function<void()>;

class Control {
 public:
  explicit Control(std::string name) : name_(std::move(name)) {}
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& name() const { return name_; }
  bool enabled() const { return enabled_; }
  // Virtual: the timer starts and stops with it.
  virtual void setEnabled(bool on) { update(enabled_, on); }
  bool visible() const { return visible_; }
  void setVisible(bool on) { update(visible_, on); }
  const std::string& caption() const { return caption_; }
  void setCaption(std::string text) { update(caption_, std::move(text)); }
  const std::string& tooltip() const { return tooltip_; }
  void setTooltip(std::string text) { update(tooltip_, std::move(text)); }
  // Horizontal place inside the parent frame, in twips (tab pages move frames).
  int left() const { return left_; }
  void setLeft(int twips) { update(left_, twips); }

  // One observer per control (the view bound to it), told after any change of
  // what the control shows; it runs before the control's own handlers.
  void setObserver(Handler observer) { observer_ = std::move(observer); }

 protected:
  void changed() const {
    if (observer_) observer_();
  }
  template <class T, class U>
  void update(T& field, U&& value) {
    if (field == value) return;
    field = std::forward<U>(value);
    changed();
  }

 private:
  std::string name_;
  bool enabled_ = true;
  bool visible_ = true;
  std::string caption_;
  std::string tooltip_;
  int left_ = 0;
  Handler observer_;
};

// Label, frame, button: caption only; buttons have a click handler.
class Label : public Control {
 public:
  using Control::Control;
};

class Button : public Control {
 public:
  using Control::Control;
  Handler onClick;
  void click() {
    if (onClick) onClick();
  }
};

class OptionGroup;

class OptionButton : public Control {
 public:
  OptionButton(std::string name, OptionGroup& group);
  bool value() const { return value_; }
  // Selecting deselects the others of its group and runs Click; clearing a
  // selected option runs nothing.
  void setValue(bool on);
  // A user's click with a mouse button: selection, then the MouseUp.
  void userClick(int button = kLeftButton);
  static constexpr int kLeftButton = 1;
  static constexpr int kRightButton = 2;

  Handler onClick;
  std::function<void(int button)> onMouseUp;

 private:
  friend class OptionGroup;
  OptionGroup& group_;
  bool value_ = false;
};

class OptionGroup {
 public:
  void add(OptionButton* b) { members_.push_back(b); }
  OptionButton* selected() const;

 private:
  friend class OptionButton;
  std::vector<OptionButton*> members_;
};

class CheckBox : public Control {
 public:
  using Control::Control;
  int value() const { return value_; }
  void setValue(int v);  // 0 or 1
  void userClick() { setValue(value_ ? 0 : 1); }
  Handler onClick;

 private:
  int value_ = 0;
};

// Scroll bar or slider with whole-number positions.
class ScrollBar : public Control {
 public:
  ScrollBar(std::string name, int min, int max, int value);
  int value() const { return value_; }
  int min() const { return min_; }
  int max() const { return max_; }
  void setValue(int v);  // Change when it differs; throws when out of range
  // Slider maximum set by the program; a value beyond it is pulled in.
  void setMax(int max);
  // Steps of the arrows and of a click beside the thumb (page keys).
  int smallChange() const { return small_; }
  int largeChange() const { return large_; }
  void setSmallChange(int step) { update(small_, step); }
  void setLargeChange(int step) { update(large_, step); }
  // The user drags the thumb (Scroll at each step) and lets go (Change).
  void dragTo(int v);
  void release();
  Handler onChange;
  Handler onScroll;

 private:
  int min_, max_, value_;
  int small_ = 1, large_ = 1;
};

// Progress bar: value and maximum, no handlers.
class ProgressBar : public Control {
 public:
  using Control::Control;
  double max() const { return max_; }
  void setMax(double m) { update(max_, m); }
  double value() const { return value_; }
  void setValue(double v) { update(value_, v); }

 private:
  double max_ = 100;
  double value_ = 0;
};

class ListBox : public Control {
 public:
  explicit ListBox(std::string name, bool sorted = false) : Control(std::move(name)), sorted_(sorted) {}
  int count() const { return static_cast<int>(items_.size()); }
  const std::string& item(int i) const { return items_.at(i); }
  const std::vector<std::string>& items() const { return items_; }
  int listIndex() const { return index_; }
  // Click when the index changes; throws for an index outside -1 .. count-1.
  void setListIndex(int i);
  // A selection made as a click: the Click runs even when the index stays.
  void select(int i);
  // Sorted lists place by case-insensitive order (after equal entries);
  // unsorted ones insert at `at` (-1 = end). Returns the position.
  int addItem(const std::string& text, int at = -1);
  // Removing the selected entry leaves nothing selected.
  void removeItem(int i);
  void clear();
  Handler onClick;
  Handler onDblClick;

 private:
  bool sorted_;
  std::vector<std::string> items_;
  int index_ = -1;
};

class ComboBox : public Control {
 public:
  ComboBox(std::string name, std::vector<std::string> items, std::string text);
  int listIndex() const { return index_; }
  void setListIndex(int i);  // Click when it changes; -1 .. count-1
  const std::string& text() const { return text_; }
  // Text typed by the user. Text naming an item selects it (Click); other
  // text leaves the last index, so the list index is never lost to typing.
  void setText(std::string text);
  const std::vector<std::string>& items() const { return items_; }
  Handler onClick;

 private:
  std::vector<std::string> items_;
  std::string text_;
  int index_ = -1;
};

}  // namespace plumtree::app
