#include "platform/errorbox.h"

#include <QMainWindow>
#include <utility>

#include "engine/error.h"
#include "platform/windowtitle.h"

namespace sw {
namespace {

QString& TitleStore() {
  static QString title;
  return title;
}

ErrorBoxSink& SinkStore() {
  static ErrorBoxSink sink;
  return sink;
}

ErrorDetailsSink& DetailsSinkStore() {
  static ErrorDetailsSink sink;
  return sink;
}

// How many guarded calls are running on the current path of event delivery.
// Each event delivery starts afresh (see Application::notify), so a handler
// run from a nested event loop, such as a modal box, is its own outermost one.
int guardDepth = 0;

// The window a box belongs to: the active one, else (no window manager
// gives activation, or the focus is elsewhere) the program's main window, so
// the box opens over it and is transient for it, not centred on the screen.
QWidget* BoxOwner() {
  if (QWidget* active = QApplication::activeWindow()) return active;
  QWidget* owner = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible() || window->windowType() != Qt::Window) continue;
    if (qobject_cast<QMainWindow*>(window)) return window;
    if (!owner) owner = window;
  }
  return owner;
}

}  // namespace

QString ApplicationTitle() {
  return TitleStore();
}

void SetApplicationTitle(const QString& title) {
  TitleStore() = title;
}

ErrorBoxSink SetErrorBoxSink(ErrorBoxSink sink) {
  return std::exchange(SinkStore(), std::move(sink));
}

ErrorDetailsSink SetErrorDetailsSink(ErrorDetailsSink sink) {
  return std::exchange(DetailsSinkStore(), std::move(sink));
}

void ShowErrorMessage(const QString& message, const QString& details) {
  const QString text = message + QLatin1Char('.');
  const QString title = ApplicationTitle();
  if (DetailsSinkStore()) DetailsSinkStore()(text, details);
  if (SinkStore()) {
    SinkStore()(title, text, QMessageBox::Critical);
    return;
  }
  QMessageBox box(QMessageBox::Critical, LiteralTitle(title), QString(), QMessageBox::Ok,
                  BoxOwner());
  // Messages carry file names: "<i>" in one is part of the name, not markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
  if (!details.isEmpty()) box.setDetailedText(details);
  box.exec();
}

void ShowException(std::exception_ptr error) {
  QString message;
  QString details;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    message = QString::fromUtf8(e.what());
    details = QString::fromStdString(e.Reason());
  } catch (const std::exception& e) {
    message = QString::fromUtf8(e.what());
  } catch (...) {
    message = QStringLiteral("Unknown failure");
  }
  ShowErrorMessage(message, details);
}

void RunGuarded(const std::function<void()>& handler) {
  if (guardDepth > 0) {
    handler();
    return;
  }
  std::exception_ptr failure;
  ++guardDepth;
  try {
    handler();
  } catch (...) {
    failure = std::current_exception();
  }
  --guardDepth;
  // Shown after the guard is left: the box runs its own event loop, and
  // handlers run from there are outermost again.
  if (failure) ShowException(failure);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool DeliverGuarded(const std::function<bool()>& deliver) {
  const int outerDepth = std::exchange(guardDepth, 0);
  std::exception_ptr failure;
  bool result = false;
  try {
    result = deliver();
  } catch (...) {
    failure = std::current_exception();
  }
  guardDepth = outerDepth;
  if (failure) ShowException(failure);
  return result;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded([&] { return QApplication::notify(receiver, event); });
}

}  // namespace sw
