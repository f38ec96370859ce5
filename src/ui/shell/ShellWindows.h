#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AppCoordinator;
class QScreen;

// The chat panel as the shell drives it. The real panel replaces the placeholder behind this interface.
class ChatOverlayHosting
{
public:
    virtual ~ChatOverlayHosting() = default;
    virtual void showChatOverlay() = 0;
    virtual void toggleChatOverlay() = 0;
    virtual void dismissChatOverlay() = 0;
    virtual bool isChatOverlayVisible() const = 0;
    virtual QWidget* chatPanel() const = 0;
};

// Until the chat panel lands: a plain window that says so.
class PlaceholderChatPanel : public ChatOverlayHosting
{
public:
    PlaceholderChatPanel();
    ~PlaceholderChatPanel() override;
    void showChatOverlay() override;
    void toggleChatOverlay() override;
    void dismissChatOverlay() override;
    bool isChatOverlayVisible() const override;
    QWidget* chatPanel() const override { return m_panel; }

private:
    QWidget* m_panel = nullptr;
};

// Builds the content of the settings window and of the setup assistant; the later screens plug in here.
struct ShellWindowContent
{
    std::function<QWidget*(AppCoordinator* coordinator)> settings;
    // onFinish and onSkip are the assistant's two ways out.
    std::function<QWidget*(AppCoordinator* coordinator, std::function<void()> onFinish, std::function<void()> onSkip)>
        setupAssistant;

    // The real content of both windows.
    static ShellWindowContent placeholders();
};

// Keeps a top-level window and the frame the window manager puts around it inside the work area of its screen.
// A window the work area holds keeps its size; a larger one gets as much as the work area holds, and its content
// scrolls. A window of a fixed size stays fixed, at that fitted size, so the user cannot resize it; a resizable one may
// then be made smaller than its own minimum. The first fit may centre it; each showing after that, and each change of
// the work area, only moves it back inside when it is not. Owned by the window.
class WorkAreaFit : public QObject
{
    Q_OBJECT

public:
    // A fixed window of `content`'s size.
    WorkAreaFit(QWidget* window, QSize content);
    // The window's own size and minimum, taken when it is first fitted; fixed when its minimum is its maximum.
    explicit WorkAreaFit(QWidget* window);

    // Gives a fit to a window of ours that the window manager frames (a normal window or a dialog, not the floating
    // buddy, the chat panel or a menu) unless it has one: called as it is shown, however it was opened.
    static void attach(QWidget* window);

    // The size the window is given on a work area of `available`, its frame adding `frame` around it.
    static QSize fittedSize(QSize content, const QRect& available, const QMargins& frame);
    void fit(bool centre);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showing();

    QWidget* m_window;
    bool m_fixed;
    // A fixed window's size.
    QSize m_content;
    // A resizable window's own minimum; taken at its first fit.
    std::optional<QSize> m_minimum;
    // Its minimum made smaller for a small work area.
    bool m_minimumLowered = false;
    // Shown, and the frame the window manager adds not yet known.
    bool m_framePending = false;
    // The frame the window manager last put around it.
    QMargins m_frame;
    QPointer<QScreen> m_screen;
};
