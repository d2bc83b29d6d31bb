/*
 * Carries out the setters of the headless controls. Each checks its argument and throws
 * InvalidPropertyValue for a value the control cannot hold. A changed value is stored, the
 * observer is told through changed(), and then the control's handler runs. Option buttons share
 * their OptionGroup's member list, so selecting one clears the others before its own Click. List
 * and combo boxes keep their selected index in step with inserts, removals and typed text.
 */
#include "app/model/controls.h"

#include <algorithm>
#include <cctype>

namespace plumtree::app {

namespace {
// Case-insensitive order for sorted list boxes. The cast to unsigned char keeps tolower defined
// for bytes above 127.
bool lessNoCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}
}  // namespace

OptionButton::OptionButton(std::string name, OptionGroup& group) : Control(std::move(name)), group_(group) {
  group_.add(this);
}

void OptionButton::setValue(bool on) {
  if (!on) {
    if (value_) {
      value_ = false;
      changed();
    }
    return;
  }
  if (value_) return;
  // Every other member that was on is cleared, and its observer told, before this one turns on. So
  // no other member of the group shows as selected when onClick runs.
  for (OptionButton* other : group_.members_)
    if (other->value_) {
      other->value_ = false;
      other->changed();
    }
  value_ = true;
  changed();
  if (onClick) onClick();
}

void OptionButton::userClick(int button) {
  if (button == kLeftButton) setValue(true);
  if (onMouseUp) onMouseUp(button);
}

OptionButton* OptionGroup::selected() const {
  for (OptionButton* b : members_)
    if (b->value()) return b;
  return nullptr;
}

void CheckBox::setValue(int v) {
  if (v != 0 && v != 1) throw InvalidPropertyValue(name() + ": check box value " + std::to_string(v));
  if (v == value_) return;
  value_ = v;
  changed();
  if (onClick) onClick();
}

ScrollBar::ScrollBar(std::string name, int min, int max, int value)
    : Control(std::move(name)), min_(min), max_(max), value_(value) {}

void ScrollBar::setValue(int v) {
  if (v < min_ || v > max_) throw InvalidPropertyValue(name() + ": value " + std::to_string(v) + " out of range");
  if (v == value_) return;
  value_ = v;
  changed();
  if (onChange) onChange();
}

void ScrollBar::setMax(int max) {
  if (max_ != max) {
    max_ = max;
    changed();
  }
  // Runs after the new maximum is stored. With min 0, value 70 and max lowered from 100 to 40, the
  // value becomes 40 and onChange runs.
  if (value_ > max_) setValue(std::max(min_, max_));
}

void ScrollBar::dragTo(int v) {
  // Dragging clamps instead of throwing. It runs only Scroll, even when the value stays; Change
  // waits for release().
  const int clamped = std::clamp(v, min_, max_);
  if (clamped != value_) {
    value_ = clamped;
    changed();
  }
  if (onScroll) onScroll();
}

void ScrollBar::release() {
  if (onChange) onChange();
}

void ListBox::setListIndex(int i) {
  if (i < -1 || i >= count()) throw InvalidPropertyValue(name() + ": list index " + std::to_string(i));
  if (i == index_) return;
  index_ = i;
  changed();
  if (onClick) onClick();
}

// Unlike setListIndex, the Click runs even when the index is unchanged, as a repeated click would.
void ListBox::select(int i) {
  if (i < -1 || i >= count()) throw InvalidPropertyValue(name() + ": list index " + std::to_string(i));
  if (index_ != i) {
    index_ = i;
    changed();
  }
  if (onClick) onClick();
}

int ListBox::addItem(const std::string& text, int at) {
  int pos;
  if (sorted_) {
    // upper_bound places the text after the entries equal to it, ignoring case. Adding "b" to
    // {"A", "B", "c"} gives position 2.
    auto it = std::upper_bound(items_.begin(), items_.end(), text, lessNoCase);
    pos = static_cast<int>(it - items_.begin());
  } else {
    if (at < -1 || at > count()) throw InvalidPropertyValue(name() + ": insert position " + std::to_string(at));
    pos = at < 0 ? count() : at;
  }
  items_.insert(items_.begin() + pos, text);
  // Keeps the selection on the same entry: an insert at or before it moves the index down by one.
  // No Click runs.
  if (index_ >= pos) ++index_;
  changed();
  return pos;
}

void ListBox::removeItem(int i) {
  if (i < 0 || i >= count()) throw InvalidPropertyValue(name() + ": remove index " + std::to_string(i));
  items_.erase(items_.begin() + i);
  if (index_ == i)
    index_ = -1;
  else if (index_ > i)
    --index_;
  changed();
}

void ListBox::clear() {
  // An empty list with nothing selected tells no observer.
  if (items_.empty() && index_ == -1) return;
  items_.clear();
  index_ = -1;
  changed();
}

ComboBox::ComboBox(std::string name, std::vector<std::string> items, std::string text)
    : Control(std::move(name)), items_(std::move(items)), text_(std::move(text)) {}

void ComboBox::setListIndex(int i) {
  if (i < -1 || i >= static_cast<int>(items_.size()))
    throw InvalidPropertyValue(name() + ": list index " + std::to_string(i));
  if (i == index_) return;
  index_ = i;
  if (i >= 0) text_ = items_[i];
  changed();
  if (onClick) onClick();
}

void ComboBox::setText(std::string text) {
  // Blanks around the text are ignored only for matching. " abc " selects item "abc" and then
  // shows "abc". Text matching nothing, or the item already selected, is kept exactly as typed.
  std::size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
  const std::string trimmed = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  int match = -1;
  for (int i = 0; i < static_cast<int>(items_.size()) && match < 0; ++i)
    if (items_[i] == trimmed) match = i;
  if (match < 0 || match == index_) return update(text_, std::move(text));
  setListIndex(match);
}

}  // namespace plumtree::app
