// frmMain drawn with Qt Widgets over the headless model: each widget bound
// to its control, files dropped on the file-management frame handed to the
// model, the window closed through the model's exit sequence.
#pragma once
#include <QWidget>
#include <string>
#include <vector>

#include "app/model/main_form.h"

class QMimeData;
class QGroupBox;

namespace plumtree::window {

class MainWindow : public QWidget {
 public:
  explicit MainWindow(app::MainForm& form, QWidget* parent = nullptr);
  ~MainWindow() override;

  app::MainForm& form() { return form_; }
  // The bound widget of a control, by the control's name.
  QWidget* control(const QString& name) const;
  // Local files of dropped data in their order; everything else is skipped.
  static std::vector<std::string> localFiles(const QMimeData* data);
  // Hands dropped files to the model once the drop itself has finished.
  void dropFiles(std::vector<std::string> paths);
  // Places the window in the middle of its screen.
  void centre();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void build();
  bool overSlider(QGroupBox* frame, const QPoint& pos) const;

  app::MainForm& form_;
  QGroupBox* frameFilter_ = nullptr;
};

}  // namespace plumtree::window
