/*
 * Implements the model's modal dialogs with Qt widgets. Each method builds its dialog on the
 * stack, parented to parent_, and runs it through run(), which hands the dialog to onShow before
 * exec() starts the modal loop. The result is then turned into the model's terms: nullopt or an
 * empty string on cancel, an OpenFileResult built by selectionOf, or clicks on the SelectPinForm's
 * own controls. nameFilters converts the model's pipe-separated filter text into Qt's list of
 * filters.
 */
#include "app/window/qt_dialogs.h"

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "app/model/select_pin_form.h"
#include "app/window/bind.h"
#include "app/window/folder_dialog.h"

namespace plumtree::window {

QStringList nameFilters(const std::string& filter) {
  // "Description|*.a;*.b|Description|*.*" → "Description (*.a *.A *.b *.B)".
  static const char* const kContainers[] = {"*.mp4", "*.m4v", "*.mkv", "*.mov", "*.webm", "*.ts", "*.flv"};
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    // SkipEmptyParts keeps "*.a;;*.b" or a trailing ";" from adding an empty pattern.
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    // The match is exact and case-sensitive, so only a pair that lists "*.avi" itself gets the
    // extra containers.
    if (patterns.contains("*.avi"))
      for (const char* c : kContainers) patterns << c;
    QStringList all;
    for (const QString& p : patterns) {
      all << p;
      // The upper-case copy is added only when it differs, so "*.AVI" is not listed twice and
      // "*.*" is left alone.
      if (p != "*.*" && p.toUpper() != p) all << p.toUpper();
    }
    // The replacement happens only when the whole list is "*.*". The wildcard "*" also matches
    // names without a dot, which "*.*" does not.
    if (patterns == QStringList{"*.*"}) all = QStringList{"*"};
    out << shown(parts[i].toStdString()) + " (" + all.join(' ') + ")";
  }
  return out;
}

// Requires at least one file, because front() is read; openFile checks for an empty selection
// before calling. With several files only the first one's folder is used and fileTitle stays
// empty. For example, /v/a.avi and /v/b.avi give "/v", NUL, "a.avi", NUL, "b.avi".
app::OpenFileResult selectionOf(const QStringList& files) {
  app::OpenFileResult r;
  if (files.size() == 1) {
    r.selection = files.front().toStdString();
    r.fileTitle = QFileInfo(files.front()).fileName().toStdString();
    return r;
  }
  r.selection = QFileInfo(files.front()).absolutePath().toStdString();
  for (const QString& f : files) {
    r.selection += '\0';
    r.selection += QFileInfo(f).fileName().toStdString();
  }
  return r;
}

// The cast requires a QDialog-derived widget. exec() returns only once the dialog closes.
int QtDialogs::run(QWidget* dialog) {
  if (onShow) onShow(dialog);
  return static_cast<QDialog*>(dialog)->exec();
}

void QtDialogs::messageBox(const std::string& text, const std::string& title, app::MessageIcon icon) {
  // Only MessageIcon::Error maps to an icon (Critical); every other value shows none.
  QMessageBox box(icon == app::MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, shown(title),
                  shown(text), QMessageBox::Ok, parent_);
  box.setObjectName("MsgBox");
  run(&box);
}

std::optional<app::OpenFileResult> QtDialogs::openFile(const app::OpenFileRequest& request) {
  QFileDialog dialog(parent_, shown(request.title), QString::fromStdString(request.initialDir));
  dialog.setObjectName("cmddlg");
  dialog.setOption(QFileDialog::DontUseNativeDialog, !native_);
  dialog.setOption(QFileDialog::ReadOnly, true);
  dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setNameFilters(nameFilters(request.filter));
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExt));
  // Both cancelling and an accepted but empty selection give nullopt.
  if (run(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return selectionOf(dialog.selectedFiles());
}

std::string QtDialogs::inputBox(const std::string& prompt, const std::string& title) {
  QInputDialog dialog(parent_);
  dialog.setObjectName("InputBox");
  dialog.setWindowTitle(shown(title));
  dialog.setLabelText(shown(prompt));
  dialog.setInputMode(QInputDialog::TextInput);
  // A cancelled box and an accepted empty entry both return "", so the caller cannot tell them
  // apart.
  if (run(&dialog) != QDialog::Accepted) return "";
  return dialog.textValue().toStdString();
}

void QtDialogs::chooseFolder(app::DirForm& form) {
  // The return value is ignored; the dialog reports through the form it was given.
  FolderDialog dialog(form, parent_);
  run(&dialog);
}

void QtDialogs::showSelectPin(app::SelectPinForm& form) {
  QDialog dialog(parent_);
  dialog.setObjectName("frmSelectPin");
  dialog.setWindowTitle(QStringLiteral("Connect to Pin"));
  dialog.setFixedSize(420, 240);
  auto* lf = new QLabel(QStringLiteral("Filters"), &dialog);
  lf->setGeometry(8, 8, 196, 18);
  auto* filters = new ListWidget(form.listFilters, &dialog);
  filters->setGeometry(8, 28, 196, 150);
  auto* lp = new QLabel(QStringLiteral("Pins"), &dialog);
  lp->setGeometry(216, 8, 196, 18);
  auto* pins = new ListWidget(form.listPins, &dialog);
  pins->setGeometry(216, 28, 196, 150);
  auto* lv = new QLabel(QStringLiteral("Vendor Info:"), &dialog);
  lv->setGeometry(8, 186, 90, 18);
  auto* vendor = new QLabel(&dialog);
  vendor->setGeometry(100, 186, 300, 18);
  bindLabel(vendor, form.VendorInfo);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setObjectName("OK");
  ok->setDefault(true);
  ok->setGeometry(240, 208, 80, 26);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
  cancel->setObjectName("Cancel");
  cancel->setGeometry(332, 208, 80, 26);
  // The lambdas capture locals by reference. This holds because &dialog is the connection's
  // context, so the connection ends with the dialog, before those locals go. The model's OK is
  // clicked before the dialog is accepted.
  QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
    form.OK.click();
    dialog.accept();
  });
  QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] { dialog.reject(); });
  run(&dialog);
  // The Cancel button, Escape and the window's close box all end exec() without telling the model.
  // Whenever the form is still not marked closed, its Cancel is clicked here.
  if (!form.closed) form.Cancel.click();
}

}  // namespace plumtree::window
