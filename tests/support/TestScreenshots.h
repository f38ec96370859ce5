#pragma once

class QImage;
class QString;

// Keeps a test's view of a screen as "screenshots/<name>" in the working folder (the test's build folder under
// CTest), for a person to look at afterwards; nothing is checked against it.
void saveScreenshot(const QImage& image, const QString& name);
