#pragma once

#include <QString>

// Qt reads the text of a button, check box, menu or menu item as mnemonic text: a lone "&" marks the next letter as
// the keyboard shortcut and is not shown. Every such text of this app is meant as it stands ("Sync courses &
// deadlines into memory"), so each one goes through `literal` on its way to the control.
namespace ControlText {

// The text that Qt shows as `text` exactly: every "&" doubled.
QString literal(const QString& text);
// What Qt shows of a mnemonic text: "&&" as "&", a lone "&" left out.
QString shown(const QString& mnemonicText);

} // namespace ControlText
