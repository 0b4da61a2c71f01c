#pragma once
// The sheets that the main content controller presents (reassign sheet,
// reassign-mode prompt, preferences window, Load Card sheet, transfer sheet)
// belong to windows whose code sits above the browser. Each of them is made by
// a factory registered here under its segue identifier, from main(), so the
// browser never includes a window that depends on it.
#include <QString>

#include <functional>

class QWidget;
class ViewController;

class SheetRegistry {
public:
    // Makes the sheet over `presenter`'s window, shows it window-modal and
    // returns it. Called on the main thread. The sheet must observe its
    // notifications before the factory returns, because the post that feeds
    // it follows the segue. The sheet deletes itself when it closes
    // (Qt::WA_DeleteOnClose); it may return nullptr when it shows nothing.
    using Factory = std::function<QWidget*(ViewController& presenter)>;

    static void registerFactory(const QString& segueId, Factory factory);
    // The registered factory, or an empty function.
    static Factory factory(const QString& segueId);
    // Removes every factory (tests).
    static void clear();
};
