/*
 * Drives the main window without a user. StartAutomation makes each dialog answer itself and waits
 * until the source list reaches the expected count. It then starts a batch, samples the window
 * into a shared Watch on every event-loop pass, writes window-report.txt into the output folder
 * and closes the window. StartScreenshots waits the same way, saves PNG pictures of the window,
 * each tab and each dialog, cancels the batch once progress shows, and closes. In both, the event
 * loop keeps turning inside the cmdRun click, which returns only when the batch ends.
 */
#include "app/window/automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTextStream>
#include <QTimer>
#include <memory>

#include "app/window/folder_dialog.h"
#include "app/window/main_window.h"
#include "app/window/qt_dialogs.h"

namespace plumtree::window {

namespace {

// Shared through a shared_ptr by the dialog handler and the timers, so it lives as long as any of
// them.
struct Watch {
  QElapsedTimer sinceLast;
  qint64 longestGapMs = 0;
  int gapsOver100Ms = 0;
  QString longestGapPhase;
  bool runningBefore = false;
  qint64 ticks = 0;
  int progressMax = 0;
  bool progressShown = false;
  bool sizeShown = false;
  bool runDisabled = false;
  QStringList messages;
};

// Sends a press and a release at the widget's centre through sendEvent, so they are handled before
// this returns.
void leftClick(QWidget* w) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

}  // namespace

void StartAutomation(MainWindow& window, QtDialogs& dialogs, const QString& outputFolder, int expectedSources) {
  auto watch = std::make_shared<Watch>();
  // Dialogs answer themselves: the folder dialog opens the output folder and
  // confirms, message boxes are noted and closed.
  dialogs.onShow = [watch, outputFolder](QWidget* dialog) {
    // The dialog is taken as the folder dialog by its object name "frmDir". The zero-delay shot
    // defers the answer until after onShow returns, so it runs inside the dialog's own event loop.
    if (auto* folder = qobject_cast<QDialog*>(dialog); folder && dialog->objectName() == "frmDir") {
      auto* d = static_cast<FolderDialog*>(folder);
      QTimer::singleShot(0, d, [d, outputFolder] {
        d->form().openFolder(outputFolder.toStdString());
        d->findChild<QAbstractButton*>("Command1")->click();
      });
    } else if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      // Each message box is recorded for the report as "title: text", then accepted.
      watch->messages << box->windowTitle() + ": " + box->text();
      QTimer::singleShot(0, box, [box] { box->accept(); });
    } else if (auto* other = qobject_cast<QDialog*>(dialog)) {
      // Any other dialog is rejected.
      QTimer::singleShot(0, other, [other] { other->reject(); });
    }
  };

  auto* starter = new QTimer(&window);
  starter->setInterval(100);
  QObject::connect(starter, &QTimer::timeout, &window, [&window, starter, watch, outputFolder, expectedSources] {
    // The starter polls every 100 ms until every expected source is listed.
    if (window.form().Listmp3.count() < expectedSources) return;
    starter->stop();
    static_cast<QAbstractButton*>(window.control("Command1"))->click();
    leftClick(window.control("Option19"));

    // A zero-timer runs whenever the window handles its events.
    auto* pulse = new QTimer(&window);
    pulse->setInterval(0);
    QObject::connect(pulse, &QTimer::timeout, &window, [&window, watch] {
      // The gap is the time since the previous pass; the first pass counts no gap.
      const qint64 gap = watch->sinceLast.elapsed();
      if (watch->ticks > 0 && gap > 100) ++watch->gapsOver100Ms;
      if (watch->ticks++ > 0 && gap > watch->longestGapMs) {
        watch->longestGapMs = gap;
        const bool now = window.form().running;
        // The phase compares running before and after the gap: false before and true after gives
        // "starting a part", true both times gives "converting".
        watch->longestGapPhase = watch->runningBefore == now ? (now ? "converting" : "between parts")
                                 : now                       ? "starting a part"
                                                             : "ending a part";
      }
      watch->runningBefore = window.form().running;
      watch->sinceLast.restart();
      auto* bar = static_cast<QProgressBar*>(window.control("Pbar"));
      if (bar->isVisible()) {
        watch->progressShown = true;
        watch->progressMax = std::max(watch->progressMax, bar->value());
      }
      // The size counts as shown once Label11 holds any text during the batch.
      if (!static_cast<QLabel*>(window.control("Label11"))->text().isEmpty()) watch->sizeShown = true;
      if (!window.control("cmdRun")->isEnabled()) watch->runDisabled = true;
    });
    watch->sinceLast.start();
    pulse->start();
    // Returns when the batch has ended.
    static_cast<QAbstractButton*>(window.control("cmdRun"))->click();
    pulse->stop();

    QFile file(outputFolder + "/window-report.txt");
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
      QTextStream out(&file);
      out << "longest_gap_ms " << watch->longestGapMs << "\n";
      // Spaces become underscores so the phase stays a single token.
      out << "longest_gap_phase " << watch->longestGapPhase.replace(' ', '_') << "\n";
      out << "gaps_over_100ms " << watch->gapsOver100Ms << "\n";
      out << "event_ticks " << watch->ticks << "\n";
      // QTextStream prints these bools as 1 or 0.
      out << "progress_shown " << watch->progressShown << "\n";
      out << "progress_max " << watch->progressMax << "\n";
      out << "size_shown " << watch->sizeShown << "\n";
      out << "run_disabled_during_batch " << watch->runDisabled << "\n";
      // The window counts as given back only when all six controls are enabled after the batch.
      bool back = true;
      for (const char* name : {"Listmp3", "Listqvf", "cmdOpen", "Command4", "Command1", "HScroll1"})
        back = back && window.control(name)->isEnabled();
      out << "window_given_back " << back << "\n";
      out << "cancel_visible_after " << window.control("cmdCancel")->isVisible() << "\n";
      out << "movies_listed " << window.form().Listqvf.count() << "\n";
      out << "output_folder " << static_cast<QLabel*>(window.control("Label1"))->text() << "\n";
      for (const QString& m : watch->messages) out << "message " << m << "\n";
    }
    window.close();
  });
  starter->start();
}

void StartScreenshots(MainWindow& window, QtDialogs& dialogs, const QString& folder, int expectedSources) {
  // Pending events are processed before the grab so recent changes appear in the picture; 0 is the
  // PNG quality argument.
  auto save = [folder](QWidget* w, const QString& name) {
    QCoreApplication::processEvents();
    w->grab().save(folder + "/" + name + ".png", "PNG", 0);
  };
  save(&window, "start");
  dialogs.onShow = [save](QWidget* dialog) {
    // After 300 ms the dialog's picture is saved and the dialog is rejected.
    QTimer::singleShot(300, dialog, [dialog, save] {
      save(dialog, dialog->objectName() == "frmDir" ? "frmDir" : "dialog-" + dialog->objectName());
      static_cast<QDialog*>(dialog)->reject();
    });
  };
  auto* starter = new QTimer(&window);
  starter->setInterval(200);
  QObject::connect(starter, &QTimer::timeout, &window, [&window, starter, save, expectedSources] {
    if (window.form().Listmp3.count() < expectedSources) return;
    starter->stop();
    // The preview started by the add is stopped for quiet pictures.
    if (window.control("cmdStop")->isEnabled()) static_cast<QAbstractButton*>(window.control("cmdStop"))->click();
    save(&window, "sources");
    auto* manual = static_cast<QAbstractButton*>(window.control("chkover"));
    // chkover is clicked only when unchecked, but the later click toggles it either way.
    if (!manual->isChecked()) manual->click();
    auto* tabs = window.control("TabStrip1");
    const QStringList names = {"tab1-source-type", "tab2-basic", "tab3-extended", "tab4-sound"};
    for (int i = 0; i < 4; ++i) {
      // Tabs are selected by 1-based index, and the widget is repainted before each picture.
      window.form().TabStrip1.select(i + 1);
      tabs->update();
      save(&window, names[i]);
    }
    manual->click();
    static_cast<QAbstractButton*>(window.control("Command1"))->click();

    auto* shot = new QTimer(&window);
    shot->setInterval(200);
    QObject::connect(shot, &QTimer::timeout, &window, [&window, shot, save] {
      auto* bar = static_cast<QProgressBar*>(window.control("Pbar"));
      // Waits for a visible bar with a positive value before taking the batch picture and
      // cancelling.
      if (!bar->isVisible() || bar->value() <= 0) return;
      shot->stop();
      save(&window, "batch");
      static_cast<QAbstractButton*>(window.control("cmdCancel"))->click();
    });
    shot->start();
    static_cast<QAbstractButton*>(window.control("cmdRun"))->click();
    // Stops the shot timer in case the batch ended before progress ever showed.
    shot->stop();
    window.close();
  });
  starter->start();
}

}  // namespace plumtree::window
