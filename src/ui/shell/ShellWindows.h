#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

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

// Keeps a window at the fixed size of its content where the work area of its screen holds it, else at as much as the
// work area holds beside the window manager's frame (the content then scrolls): every part of it stays on screen and
// the user cannot resize it. The first fit centres it; each showing after that only moves it back inside the work
// area when it is not. Owned by the window.
class FixedWindowFit : public QObject
{
    Q_OBJECT

public:
    FixedWindowFit(QWidget* window, QSize content);

    // The size the window is given on a work area of `available`, its frame adding `frame` around it.
    static QSize fittedSize(QSize content, const QRect& available, const QMargins& frame);
    void fit(bool centre);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_window;
    QSize m_content;
    // Shown, and the frame the window manager adds not yet known.
    bool m_framePending = false;
    QPointer<QScreen> m_screen;
};
