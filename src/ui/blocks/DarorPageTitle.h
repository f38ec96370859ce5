#pragma once

#include <QLabel>
#include <QWidget>
#include <optional>

// A page's title with an optional subtitle under it.
class DarorPageTitle : public QWidget
{
    Q_OBJECT
public:
    DarorPageTitle(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                   QWidget* parent = nullptr);
    QLabel* titleLabel() const { return m_title; }
    // Null without a subtitle.
    QLabel* subtitleLabel() const { return m_subtitle; }

private:
    QLabel* m_title;
    QLabel* m_subtitle = nullptr;
};
