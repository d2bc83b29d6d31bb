// The window's modal dialogs. The Qt window implements this; tests record.
#pragma once
#include <optional>
#include <string>

namespace plumtree::app {

class SelectPinForm;
class DirForm;

enum class MessageIcon { None, Error };

struct OpenFileRequest {
  std::string filter;        // "Video(*.avi;...)|*.avi;...|All Files (*.*)|*.*"
  std::string defaultExt;    // "mp3" / "qvf"
  std::string initialDir;
  std::string title;         // "Open File"
  bool multiSelect = true;
};

// What the open-file dialog returns: one full path, or for several files
// the folder followed by each name, each introduced by a NUL.
struct OpenFileResult {
  std::string selection;
  std::string fileTitle;  // the name of a single chosen file, empty for several
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void messageBox(const std::string& text, const std::string& title, MessageIcon icon) = 0;
  // nullopt when the user cancels.
  virtual std::optional<OpenFileResult> openFile(const OpenFileRequest& request) = 0;
  // "" when the user cancels or enters nothing.
  virtual std::string inputBox(const std::string& prompt, const std::string& title) = 0;
  // Shows the output folder dialog modally, after its load; returns once its
  // 確定 or キャンセル has run (closing it otherwise counts as キャンセル).
  virtual void chooseFolder(DirForm& form) = 0;
  // Shows the pin-choice dialog modally, after its lists are filled; returns
  // once its OK or Cancel has run.
  virtual void showSelectPin(SelectPinForm& form) = 0;
};

}  // namespace plumtree::app
