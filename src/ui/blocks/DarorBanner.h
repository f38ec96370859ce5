#pragma once

#include <QLabel>
#include <QWidget>

class NotesSymbolView;

// A one-line-to-three-line notice with an icon, a message and the caller's action buttons.
class DarorBanner : public QWidget
{
    Q_OBJECT
public:
    enum class Role
    {
        info,
        warning,
        error
    };

    static constexpr int maxLines = 3;

    // actions may be null.
    DarorBanner(Role role, const QString& message, QWidget* actions = nullptr, QWidget* parent = nullptr);

    Role role() const { return m_role; }
    QLabel* messageLabel() const { return m_message; }
    // The role colour and the background drawn from it, for the current appearance.
    QColor roleColor() const;
    QColor backgroundColor() const;
    // The message as shown: whole, or cut after three lines with an ellipsis.
    static QString elided(const QString& message, const QFont& font, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Role m_role;
    QString m_fullMessage;
    NotesSymbolView* m_icon;
    QLabel* m_message;
};
