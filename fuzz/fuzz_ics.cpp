// One .ics file in a calendar folder, read by the calendar provider for a month and for its reminders: a file that
// does not parse is skipped, every event read overlaps the asked range, in start order, and no to-do read is done.

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "platform/VdirCalendarProvider.h"

namespace {

struct Fixture
{
    QTemporaryDir data;
    QString file;
    std::unique_ptr<VdirCalendarProvider> provider;

    Fixture()
    {
        FUZZ_CHECK(data.isValid());
        QDir(data.path()).mkpath(QStringLiteral("calendars/personal"));
        QFile access(data.filePath(QStringLiteral("calendar-access.json")));
        FUZZ_CHECK(access.open(QIODevice::WriteOnly));
        access.write(R"({"events": "granted", "reminders": "granted"})");
        access.close();
        file = data.filePath(QStringLiteral("calendars/personal/item.ics"));
        provider =
            std::make_unique<VdirCalendarProvider>(data.path(), QProcessEnvironment(), VdirCalendarProvider::Prompter{},
                                                   QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureApplication();
    static Fixture fixture;
    {
        QFile out(fixture.file);
        FUZZ_CHECK(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const QDateTime from(QDate(2025, 3, 1), QTime(0, 0), QTimeZone::utc());
    const QDateTime to = from.addMonths(1);
    const QList<CalendarEventDTO> events = QCoro::waitFor(fixture.provider->fetchEvents(from, to));
    for (qsizetype i = 0; i < events.size(); ++i) {
        const CalendarEventDTO& event = events[i];
        FUZZ_CHECK(event.startDate.isValid());
        FUZZ_CHECK(event.startDate < to);
        FUZZ_CHECK(event.endDate.value_or(event.startDate) >= event.startDate);
        FUZZ_CHECK(event.endDate.value_or(event.startDate) >= from);
        FUZZ_CHECK(i == 0 || events[i - 1].startDate <= event.startDate);
    }
    const QList<ReminderDTO> reminders = QCoro::waitFor(fixture.provider->fetchIncompleteReminders());
    for (const ReminderDTO& reminder : reminders) {
        FUZZ_CHECK(!reminder.isCompleted);
        FUZZ_CHECK(!reminder.dueDate || reminder.dueDate->isValid());
    }
    return 0;
}
