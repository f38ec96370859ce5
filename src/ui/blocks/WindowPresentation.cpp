/*
 * Restores, shows, raises and activates a window, and lifts it while another visible window stays
 * on top. presentWindow looks for such a window and attaches a KeepAboveWhileActive, which sets
 * the flag on the native window, waits as an event filter for the deactivation or hide, then
 * clears the flag and deletes itself.
 */
#include "blocks/WindowPresentation.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

// Drops the window's stay-on-top once it has lost the activation or is hidden.
class KeepAboveWhileActive : public QObject
{
public:
    explicit KeepAboveWhileActive(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(name());
        window->installEventFilter(this);
        setAbove(true);
    }

    static void attach(QWidget* window)
    {
        // The object name marks a window that already has this helper, so presenting it twice does
        // not stack two.
        if (!window->findChild<QObject*>(name(), Qt::FindDirectChildrenOnly))
            new KeepAboveWhileActive(window);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide)) {
            setAbove(false);
            m_window->removeEventFilter(this);
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static QString name() { return QStringLiteral("keepAboveWhileActive"); }

    void setAbove(bool above)
    {
        // On the native window only: the widget's own flags stay as they are, and changing them would remake it.
        if (QWindow* handle = m_window->windowHandle())
            handle->setFlag(Qt::WindowStaysOnTopHint, above);
    }

    QWidget* m_window;
};

bool aWindowFloatsAbove(const QWidget* besides)
{
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != besides && other->isVisible() && (other->windowFlags() & Qt::WindowStaysOnTopHint))
            return true;
    }
    return false;
}

} // namespace

void presentWindow(QWidget* window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    // Comes after show(), since the flag goes on the native window, which a widget never shown
    // before may not have yet.
    if (aWindowFloatsAbove(window))
        KeepAboveWhileActive::attach(window);
    window->raise();
    window->activateWindow();
}
