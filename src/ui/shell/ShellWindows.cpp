#include "shell/ShellWindows.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/MainWindowView.h"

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
    content.setupAssistant = [](std::function<void()> onFinish, std::function<void()> onSkip) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new QLabel(QStringLiteral("Welcome to Quillmere."), page));
        auto* finish = new QPushButton(QStringLiteral("Finish"), page);
        auto* skip = new QPushButton(QStringLiteral("Skip"), page);
        layout->addWidget(finish);
        layout->addWidget(skip);
        QObject::connect(finish, &QPushButton::clicked, page, [onFinish] { onFinish(); });
        QObject::connect(skip, &QPushButton::clicked, page, [onSkip] { onSkip(); });
        return page;
    };
    return content;
}
