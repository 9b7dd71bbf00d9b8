// How a failure reaches the user: the program's default error display.
//
// Handlers catch nothing. Whatever escapes an event handler ends here and is
// shown as a message box: the error's message followed by a full stop, the
// application title as the box's title, the stop icon and an OK button. The
// window stays usable. No exception ever crosses Qt's event loop.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>
#include <utility>

namespace sw {

// The application title: the text of the task-bar button and the title of
// every error box. The main window keeps it equal to its caption.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// Where error boxes go. Empty (the default) shows a real modal QMessageBox;
// tests install a sink that records the box instead of showing it.
using ErrorBoxSink =
    std::function<void(const QString& title, const QString& text, QMessageBox::Icon icon)>;
// Installs `sink` and returns the one it replaces.
ErrorBoxSink SetErrorBoxSink(ErrorBoxSink sink);

// Where the details of error boxes go besides, for tests: told the box's
// text and the details it offers under "Show Details..." (empty for none).
// Installs `sink` and returns the one it replaces.
using ErrorDetailsSink = std::function<void(const QString& text, const QString& details)>;
ErrorDetailsSink SetErrorDetailsSink(ErrorDetailsSink sink);

// Shows `message` followed by a full stop, as the default error display does.
// `details`, when not empty, is offered under the box's "Show Details..."
// button (an sw::Error's English reason); the text stays as it is.
void ShowErrorMessage(const QString& message, const QString& details = QString());
// Shows the message of `error` (UTF-8), or a fixed text for a failure that is
// not a std::exception.
void ShowException(std::exception_ptr error);

// Runs `handler`; if it throws and no other guarded call is running around
// it, shows the error and returns normally. Inside another guarded call the
// exception passes on, so the outermost handler is abandoned as a whole.
void RunGuarded(const std::function<void()>& handler);

// Wraps a handler so that it runs through RunGuarded: for connecting menu
// items, buttons and field events.
template <class F>
auto Guarded(F handler) {
  return [handler = std::move(handler)](auto&&...) mutable { RunGuarded(handler); };
}

// Delivers one event through `deliver`: a failure escaping it is shown and
// the delivery reports false. Each delivery is a new outermost level for
// RunGuarded, so a handler run from a nested event loop (a modal box opened
// by another handler) is reported on its own instead of unwinding through
// Qt's code.
bool DeliverGuarded(const std::function<bool()>& deliver);

// The application object: QApplication whose event delivery ends every
// failure at the default error display.
class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace sw
