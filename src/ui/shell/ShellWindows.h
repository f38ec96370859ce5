#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class AppCoordinator;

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
