// Drives the window model as a user would: output folder, settings, sources,
// ranges, size limit, then the encode button; reports progress and results.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "app/cli/cli_options.h"
#include "app/model/dialogs.h"
#include "app/model/main_form.h"

namespace plumtree::app::cli {

// Messages go to the error stream; the folder dialog answers with --out.
class CliDialogs : public Dialogs {
 public:
  explicit CliDialogs(std::ostream& err) : err_(err) {}
  void messageBox(const std::string& text, const std::string& title, MessageIcon icon) override;
  std::optional<OpenFileResult> openFile(const OpenFileRequest&) override { return std::nullopt; }
  std::string inputBox(const std::string&, const std::string&) override { return ""; }
  // Opens `folder` and confirms it.
  void chooseFolder(DirForm& form) override;
  void showSelectPin(SelectPinForm& form) override;
  std::string folder;
  int messages = 0;

 private:
  std::ostream& err_;
};

// Video files of a folder (by extension, sorted), or the file itself.
std::vector<std::string> ExpandSources(const std::vector<std::string>& args, std::ostream& err);

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool terminal;  // progress as a bar redrawn in place
};

// Runs the batch on a loaded form. Returns the exit status.
int Convert(MainForm& form, CliDialogs& dialogs, const Options& options, Console console);

}  // namespace plumtree::app::cli
