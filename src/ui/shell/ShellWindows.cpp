#include "shell/ShellWindows.h"

#include <QLabel>
#include <QVBoxLayout>

#include <utility>

#include "settings/MainWindowView.h"
#include "setup/SetupAssistantView.h"

PlaceholderChatPanel::PlaceholderChatPanel() : m_panel(new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint))
{
    m_panel->setWindowTitle(QStringLiteral("Quillmere"));
    m_panel->resize(480, 608);
    auto* layout = new QVBoxLayout(m_panel);
    layout->addWidget(new QLabel(QStringLiteral("The chat is not available in this build yet."), m_panel));
}

PlaceholderChatPanel::~PlaceholderChatPanel()
{
    delete m_panel;
}

void PlaceholderChatPanel::showChatOverlay()
{
    m_panel->show();
    m_panel->raise();
}

void PlaceholderChatPanel::toggleChatOverlay()
{
    if (m_panel->isVisible())
        dismissChatOverlay();
    else
        showChatOverlay();
}

void PlaceholderChatPanel::dismissChatOverlay()
{
    m_panel->hide();
}

bool PlaceholderChatPanel::isChatOverlayVisible() const
{
    return m_panel->isVisible();
}

ShellWindowContent ShellWindowContent::placeholders()
{
    ShellWindowContent content;
    content.settings = [](AppCoordinator* coordinator) { return new MainWindowView(coordinator); };
    content.setupAssistant = [](AppCoordinator* coordinator, std::function<void()> onFinish,
                                std::function<void()> onSkip) {
        return new SetupAssistantView(coordinator, std::move(onFinish), std::move(onSkip));
    };
    return content;
}
