#pragma once

#include <QString>

#include <optional>

#include <QCoroTask>

// Asks the user where to save a file. Injected, so tests answer without a dialog.
class SavePanel
{
public:
    virtual ~SavePanel() = default;
    // The chosen path, or nothing when the user cancels.
    virtual QCoro::Task<std::optional<QString>> chooseSaveLocation(QString proposedName) = 0;
};
