#include "platform/VdirCalendarProvider.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <libical/ical.h>

#include "integrations/CalendarError.h"
#include "integrations/CalendarFolder.h"
#include "storage/PrivateFiles.h"
#include "storage/JSONFileStore.h"
#include "util/Log.h"
#include "util/Uuids.h"

namespace {

// libical keeps process-wide time-zone caches; all of its use here goes through one lock.
std::mutex& icalMutex()
{
    static std::mutex m;
    return m;
}

// A guard against rules that produce endless occurrences within one asked window (FREQ=SECONDLY over months), and
// the bound of rules that must be walked from their first occurrence (those with COUNT).
constexpr int maxOccurrencesPerRule = 100000;

struct ComponentDeleter
{
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using ComponentPtr = std::unique_ptr<icalcomponent, ComponentDeleter>;

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// One folder of the root: its path and the name the user sees.
struct Collection
{
    QString path;
    QString name;
};

QList<Collection> collections(const QString& root)
{
    QList<Collection> out;
    const QDir dir(root);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : names) {
        Collection c{dir.filePath(folder), folder};
        QFile displayName(QDir(c.path).filePath(QStringLiteral("displayname")));
        if (displayName.open(QIODevice::ReadOnly)) {
            const QString name = QString::fromUtf8(displayName.read(4096)).trimmed();
            if (!name.isEmpty())
                c.name = name;
        }
        out.append(c);
    }
    return out;
}

// The parsed calendar of one file, or nothing (logged) when it does not parse.
ComponentPtr parseFile(const QString& path, const QString& root)
{
    const QString shown = QDir(root).relativeFilePath(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Log::daror(QStringLiteral("calendar: skipped %1: %2").arg(shown, file.errorString()));
        return nullptr;
    }
    const QByteArray bytes = file.readAll();
    ComponentPtr component(icalparser_parse_string(bytes.constData()));
    if (!component || icalcomponent_isa(component.get()) != ICAL_VCALENDAR_COMPONENT) {
        Log::daror(QStringLiteral("calendar: skipped %1: not an iCalendar file").arg(shown));
        return nullptr;
    }
    return component;
}

QStringList icsFiles(const QString& collection)
{
    QStringList files;
    const QDir dir(collection);
    for (const QString& name : dir.entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name))
        files.append(dir.filePath(name));
    return files;
}

// The TZID a date-time property names, if any.
QString tzidOf(icalproperty* property)
{
    if (!property)
        return {};
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    return parameter ? text(icalparameter_get_tzid(parameter)) : QString();
}

// Turns an iCalendar time into an instant. Dates are local midnights of the user's zone; times with a zone
// libical resolved use it; a TZID libical does not know is tried as a system zone; floating times are the
// user's local time.
QDateTime instant(const icaltimetype& t, const QString& tzid, const QTimeZone& userZone)
{
    const QDate date(t.year, t.month, t.day);
    if (t.is_date)
        return QDateTime(date, QTime(0, 0), userZone).toUTC();
    if (icaltime_is_utc(t))
        return QDateTime(date, QTime(t.hour, t.minute, t.second), Qt::UTC);
    if (t.zone) {
        const icaltimezone* zone = t.zone;
        return QDateTime::fromSecsSinceEpoch(icaltime_as_timet_with_zone(t, zone), Qt::UTC);
    }
    QTimeZone zone = userZone;
    if (!tzid.isEmpty()) {
        const QTimeZone named(tzid.toUtf8());
        if (named.isValid())
            zone = named;
    }
    return QDateTime(date, QTime(t.hour, t.minute, t.second), zone).toUTC();
}

// What a VEVENT says of itself, before recurrence.
struct EventSource
{
    icalcomponent* component = nullptr;
    QString collectionName;
    QString uid;
    QString title;
    std::optional<QString> notes;
    icaltimetype start{};
    QString startTzid;
    QDateTime startAt;
    qint64 lengthSecs = 0;
    bool allDay = false;
    bool cancelled = false;
};

std::optional<EventSource> readEvent(icalcomponent* event, const QString& collectionName, const QTimeZone& zone)
{
    EventSource s;
    s.component = event;
    s.collectionName = collectionName;
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!dtstart)
        return std::nullopt;
    s.start = icalcomponent_get_dtstart(event);
    if (icaltime_is_null_time(s.start) || !icaltime_is_valid_time(s.start))
        return std::nullopt;
    s.startTzid = tzidOf(dtstart);
    s.startAt = instant(s.start, s.startTzid, zone);
    // libical passes some impossible dates (month 51) as valid; such an item has no start.
    if (!s.startAt.isValid())
        return std::nullopt;
    s.allDay = s.start.is_date;
    s.uid = text(icalcomponent_get_uid(event));
    s.title = text(icalcomponent_get_summary(event));
    if (s.title.isEmpty())
        s.title = QStringLiteral("(untitled event)");
    if (icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY))
        s.notes = text(icalcomponent_get_description(event));
    s.cancelled = icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;

    if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype end = icalproperty_get_dtend(dtend);
        if (!icaltime_is_null_time(end)) {
            const icaltimetype resolved = icalcomponent_get_dtend(event);
            const QDateTime endAt = instant(resolved, tzidOf(dtend), zone);
            if (endAt.isValid())
                s.lengthSecs = std::max<qint64>(0, s.startAt.secsTo(endAt));
        }
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        s.lengthSecs = std::max(0, icaldurationtype_as_int(icalproperty_get_duration(duration)));
    } else if (s.allDay) {
        s.lengthSecs = 86400;
    }
    return s;
}

bool overlaps(const QDateTime& start, const QDateTime& end, const QDateTime& from, const QDateTime& to)
{
    if (start >= to)
        return false;
    return end > from || (end == start && start >= from);
}

CalendarEventDTO makeEvent(const EventSource& s, const QDateTime& start)
{
    CalendarEventDTO e;
    e.id = s.uid.isEmpty() ? Uuids::toText(Uuids::make()) : s.uid;
    e.title = s.title;
    e.startDate = start;
    e.endDate = start.addSecs(s.lengthSecs);
    e.calendarName = s.collectionName;
    e.notes = s.notes;
    e.isAllDay = s.allDay;
    return e;
}

// Whether an occurrence (given as its wall time in the series' zone) is one of the listed instants.
bool listedIn(const QList<icaltimetype>& list, const QList<QString>& tzids, const QDateTime& occurrence,
              const QTimeZone& zone)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        const icaltimetype& t = list[i];
        if (t.is_date) {
            if (occurrence.toTimeZone(zone).date() == QDate(t.year, t.month, t.day))
                return true;
        } else if (instant(t, tzids[i], zone) == occurrence) {
            return true;
        }
    }
    return false;
}

// An instant as the series writes its times: a date for all-day series, else a time in the series' own zone (UTC,
// the zone libical resolved, a system zone for an unknown TZID, or the user's zone for floating times).
icaltimetype seriesTime(const QDateTime& at, const EventSource& series, const QTimeZone& userZone)
{
    if (series.start.is_date) {
        const QDate date = at.toTimeZone(userZone).date();
        icaltimetype t = icaltime_null_date();
        t.year = date.year();
        t.month = date.month();
        t.day = date.day();
        return t;
    }
    if (icaltime_is_utc(series.start))
        return icaltime_from_timet_with_zone(time_t(at.toSecsSinceEpoch()), 0, icaltimezone_get_utc_timezone());
    if (series.start.zone)
        return icaltime_from_timet_with_zone(time_t(at.toSecsSinceEpoch()), 0, series.start.zone);
    QTimeZone zone = userZone;
    if (!series.startTzid.isEmpty()) {
        const QTimeZone named(series.startTzid.toUtf8());
        if (named.isValid())
            zone = named;
    }
    const QDateTime local = at.toTimeZone(zone);
    icaltimetype t = icaltime_null_time();
    t.year = local.date().year();
    t.month = local.date().month();
    t.day = local.date().day();
    t.hour = local.time().hour();
    t.minute = local.time().minute();
    t.second = local.time().second();
    return t;
}

// The wall-clock fields of a time as seconds, for distances within one series.
qint64 wallSeconds(const icaltimetype& t)
{
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second), Qt::UTC).toSecsSinceEpoch();
}

// An iterator over one rule that begins shortly before `earliest`, so the work follows the asked window and not
// the series' age. Rules with COUNT are counted from their first occurrence and start there. Sub-daily rules
// start from a later point of their own lattice (libical's own jump loses them); the others jump with libical.
icalrecur_iterator* iteratorNear(const icalrecurrencetype& rule, const EventSource& master, const QDateTime& earliest,
                                 const QTimeZone& zone)
{
    if (rule.count > 0 || earliest <= master.startAt)
        return icalrecur_iterator_new(rule, master.start);
    const icaltimetype target = seriesTime(earliest, master, zone);
    const bool subDaily = rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
                          rule.freq == ICAL_HOURLY_RECURRENCE;
    if (subDaily && !master.start.is_date) {
        const qint64 unit = rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                            : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                    : 3600;
        const qint64 period = unit * std::max<qint64>(1, rule.interval);
        // One period and an hour short of the target, for the hour a change of clocks repeats.
        const qint64 distance = wallSeconds(target) - wallSeconds(master.start) - period - 3600;
        icaltimetype shifted = master.start;
        if (distance > 0) {
            const qint64 skipped = distance / period * period;
            icaltime_adjust(&shifted, int(skipped / 86400), 0, 0, int(skipped % 86400));
        }
        return icalrecur_iterator_new(rule, shifted);
    }
    icalrecur_iterator* it = icalrecur_iterator_new(rule, master.start);
    if (it && icaltime_compare(target, master.start) > 0 && !icalrecur_iterator_set_start(it, target)) {
        icalrecur_iterator_free(it);
        it = icalrecur_iterator_new(rule, master.start);
    }
    return it;
}

// The occurrences of one recurring master in [from, to), without those its overrides replace.
void expand(const EventSource& master, const QList<QDateTime>& overridden, const QDateTime& from, const QDateTime& to,
            const QTimeZone& zone, QList<CalendarEventDTO>& out)
{
    QList<icaltimetype> exdates;
    QList<QString> exTzids;
    for (icalproperty* p = icalcomponent_get_first_property(master.component, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master.component, ICAL_EXDATE_PROPERTY)) {
        exdates.append(icalproperty_get_exdate(p));
        exTzids.append(tzidOf(p));
    }

    QList<QDateTime> starts;
    for (icalproperty* p = icalcomponent_get_first_property(master.component, ICAL_RRULE_PROPERTY); p;
         p = icalcomponent_get_next_property(master.component, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(p);
        // An occurrence that starts before this ends before the window.
        icalrecur_iterator* it = iteratorNear(rule, master, from.addSecs(-master.lengthSecs), zone);
        if (!it)
            continue;
        for (int n = 0; n < maxOccurrencesPerRule; ++n) {
            icaltimetype next = icalrecur_iterator_next(it);
            if (icaltime_is_null_time(next))
                break;
            next.zone = master.start.zone;
            const QDateTime start = instant(next, master.startTzid, zone);
            if (start >= to)
                break;
            starts.append(start);
        }
        icalrecur_iterator_free(it);
    }
    for (icalproperty* p = icalcomponent_get_first_property(master.component, ICAL_RDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(master.component, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype rdate = icalproperty_get_rdate(p);
        icaltimetype t = icaltime_is_null_time(rdate.time) ? rdate.period.start : rdate.time;
        if (icaltime_is_null_time(t))
            continue;
        if (!icaltime_is_utc(t) && !t.zone)
            t.zone = master.start.zone;
        starts.append(instant(t, tzidOf(p).isEmpty() ? master.startTzid : tzidOf(p), zone));
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

    for (const QDateTime& start : starts) {
        if (overridden.contains(start) || listedIn(exdates, exTzids, start, zone))
            continue;
        if (overlaps(start, start.addSecs(master.lengthSecs), from, to))
            out.append(makeEvent(master, start));
    }
}

QList<CalendarEventDTO> scanEvents(const QString& root, const QDateTime& from, const QDateTime& to,
                                   const QTimeZone& zone)
{
    std::lock_guard lock(icalMutex());
    std::vector<ComponentPtr> calendars;
    std::vector<EventSource> masters;
    std::vector<EventSource> singles;
    // Overrides of one series, keyed by UID: the instants they replace and the overrides themselves.
    std::map<QString, QList<QDateTime>> overriddenByUid;
    std::vector<EventSource> overrides;

    for (const Collection& collection : collections(root)) {
        for (const QString& path : icsFiles(collection.path)) {
            ComponentPtr calendar = parseFile(path, root);
            if (!calendar)
                continue;
            for (icalcomponent* event = icalcomponent_get_first_component(calendar.get(), ICAL_VEVENT_COMPONENT); event;
                 event = icalcomponent_get_next_component(calendar.get(), ICAL_VEVENT_COMPONENT)) {
                std::optional<EventSource> source = readEvent(event, collection.name, zone);
                if (!source) {
                    Log::daror(QStringLiteral("calendar: skipped an event without a usable start in %1")
                                   .arg(QDir(root).relativeFilePath(path)));
                    continue;
                }
                if (icalproperty* rid = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
                    const icaltimetype replaced = icalcomponent_get_recurrenceid(event);
                    overriddenByUid[source->uid].append(instant(replaced, tzidOf(rid), zone));
                    overrides.push_back(*source);
                } else if (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) ||
                           icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY)) {
                    masters.push_back(*source);
                } else {
                    singles.push_back(*source);
                }
            }
            calendars.push_back(std::move(calendar));
        }
    }

    QList<CalendarEventDTO> out;
    for (const EventSource& master : masters) {
        if (master.cancelled)
            continue;
        const auto it = overriddenByUid.find(master.uid);
        expand(master, it == overriddenByUid.end() ? QList<QDateTime>() : it->second, from, to, zone, out);
    }
    for (const std::vector<EventSource>* list : {&singles, &overrides})
        for (const EventSource& s : *list)
            if (!s.cancelled && overlaps(s.startAt, s.startAt.addSecs(s.lengthSecs), from, to))
                out.append(makeEvent(s, s.startAt));
    std::stable_sort(out.begin(), out.end(),
                     [](const CalendarEventDTO& a, const CalendarEventDTO& b) { return a.startDate < b.startDate; });
    return out;
}

QList<ReminderDTO> scanReminders(const QString& root, const QTimeZone& zone)
{
    std::lock_guard lock(icalMutex());
    QList<ReminderDTO> out;
    for (const Collection& collection : collections(root)) {
        for (const QString& path : icsFiles(collection.path)) {
            const ComponentPtr calendar = parseFile(path, root);
            if (!calendar)
                continue;
            for (icalcomponent* todo = icalcomponent_get_first_component(calendar.get(), ICAL_VTODO_COMPONENT); todo;
                 todo = icalcomponent_get_next_component(calendar.get(), ICAL_VTODO_COMPONENT)) {
                const icalproperty_status status = icalcomponent_get_status(todo);
                if (status == ICAL_STATUS_COMPLETED || status == ICAL_STATUS_CANCELLED ||
                    icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) ||
                    icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY))
                    continue;
                ReminderDTO r;
                r.id = text(icalcomponent_get_uid(todo));
                if (r.id.isEmpty())
                    r.id = Uuids::toText(Uuids::make());
                r.title = text(icalcomponent_get_summary(todo));
                if (r.title.isEmpty())
                    r.title = QStringLiteral("(untitled reminder)");
                if (icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY)) {
                    const icaltimetype t = icalcomponent_get_due(todo);
                    // An impossible date libical lets through counts as no due date, as an unreadable one does.
                    const QDateTime at = !icaltime_is_null_time(t) && icaltime_is_valid_time(t)
                                             ? instant(t, tzidOf(due), zone)
                                             : QDateTime();
                    if (at.isValid())
                        r.dueDate = at;
                }
                r.listName = collection.name;
                if (icalcomponent_get_first_property(todo, ICAL_DESCRIPTION_PROPERTY))
                    r.notes = text(icalcomponent_get_description(todo));
                r.isCompleted = false;
                out.append(r);
            }
        }
    }
    return out;
}

icaltimetype utcTime(const QDateTime& date)
{
    return icaltime_from_timet_with_zone(date.toSecsSinceEpoch(), 0, icaltimezone_get_utc_timezone());
}

icaltimetype localDate(const QDateTime& date, const QTimeZone& zone)
{
    const QDate d = date.toTimeZone(zone).date();
    icaltimetype t = icaltime_null_date();
    t.year = d.year();
    t.month = d.month();
    t.day = d.day();
    return t;
}

QByteArray serialise(icalcomponent* item)
{
    ComponentPtr calendar(icalcomponent_new_vcalendar());
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//Quillmere//Quillmere//EN"));
    icalcomponent_add_component(calendar.get(), item);
    char* raw = icalcomponent_as_ical_string_r(calendar.get());
    const QByteArray bytes(raw);
    icalmemory_free_buffer(raw);
    return bytes;
}

void setCommon(icalcomponent* item, const QString& uid, const QString& title, const std::optional<QString>& notes)
{
    icalcomponent_add_property(item, icalproperty_new_uid(uid.toUtf8().constData()));
    icalcomponent_add_property(item, icalproperty_new_dtstamp(utcTime(QDateTime::currentDateTimeUtc())));
    icalcomponent_add_property(item, icalproperty_new_summary(title.toUtf8().constData()));
    if (notes)
        icalcomponent_add_property(item, icalproperty_new_description(notes->toUtf8().constData()));
}

// Keeps the confinement check honest for paths that do not exist yet.
bool isInside(const QString& path, const QString& root)
{
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    return !canonicalRoot.isEmpty() && !canonicalPath.isEmpty() &&
           canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

} // namespace

VdirCalendarProvider::VdirCalendarProvider(QString dataDirectory, const QProcessEnvironment& environment,
                                           Prompter prompter, QTimeZone zone)
    : m_dataDirectory(std::move(dataDirectory)), m_root(rootDirectory(m_dataDirectory, environment)),
      m_prompter(std::move(prompter)), m_zone(std::move(zone))
{
    icalerror_set_errors_are_fatal(0);
}

QString VdirCalendarProvider::rootDirectory(const QString& dataDirectory, const QProcessEnvironment& environment)
{
    return CalendarFolder::rootDirectory(dataDirectory, environment);
}

std::unique_ptr<VdirCalendarProvider> VdirCalendarProvider::asking(const QString& dataDirectory,
                                                                   const QProcessEnvironment& environment,
                                                                   CalendarAccessPrompter prompter)
{
    Prompter ask;
    if (prompter) {
        // The question names the folder the provider reads.
        const QString root = rootDirectory(dataDirectory, environment);
        ask = [prompter = std::move(prompter), root](CalendarEntity entity) { return prompter(entity, root); };
    }
    return std::make_unique<VdirCalendarProvider>(dataDirectory, environment, std::move(ask));
}

QString VdirCalendarProvider::accessFile() const
{
    return CalendarAccess::filePath(m_dataDirectory);
}

PermissionState VdirCalendarProvider::authorizationStatus(CalendarEntity entity) const
{
    return CalendarAccess::status(m_dataDirectory, entity);
}

QCoro::Task<bool> VdirCalendarProvider::requestAccess(CalendarEntity entity)
{
    const bool events = entity == CalendarEntity::events;
    if (authorizationStatus(entity) == PermissionState::granted)
        co_return true;
    const Prompter prompt = m_prompter;
    if (!prompt) {
        Log::daror(QStringLiteral("calendar access request failed: no way to ask the user"));
        co_return false;
    }
    const Lifetime::Watch alive = m_lifetime.watch();
    bool granted = false;
    try {
        auto asking = prompt(entity);
        granted = co_await std::move(asking);
    } catch (const std::exception& e) {
        Log::daror(QStringLiteral("calendar access request failed: ") + QString::fromStdString(e.what()));
        co_return false;
    }
    if (!alive) {
        Log::daror(QStringLiteral("calendar access request failed: the calendar closed while the user was asked"));
        co_return false;
    }
    try {
        if (granted) {
            if (events)
                ensureCollection(eventsCollection(), QStringLiteral("Quillmere"));
            else
                ensureCollection(remindersCollection(), QStringLiteral("Quillmere reminders"));
        }
        // Read again: the other kind may have been answered while the user was asked.
        JSONFileStore store(accessFile());
        CalendarAccessRecord record = store.load<CalendarAccessRecord>().value_or(CalendarAccessRecord{});
        (events ? record.events : record.reminders) = granted ? PermissionState::granted : PermissionState::denied;
        store.save(record);
    } catch (const std::exception& e) {
        Log::daror(QStringLiteral("calendar access request failed: ") + QString::fromStdString(e.what()));
        co_return false;
    }
    co_return granted;
}

QCoro::Task<QList<CalendarEventDTO>> VdirCalendarProvider::fetchEvents(QDateTime from, QDateTime to)
{
    const QString root = m_root;
    const QTimeZone zone = m_zone;
    auto scan = QtConcurrent::run([root, from, to, zone] { return scanEvents(root, from, to, zone); });
    co_return co_await scan;
}

QCoro::Task<QList<ReminderDTO>> VdirCalendarProvider::fetchIncompleteReminders()
{
    const QString root = m_root;
    const QTimeZone zone = m_zone;
    auto scan = QtConcurrent::run([root, zone] { return scanReminders(root, zone); });
    co_return co_await scan;
}

QString VdirCalendarProvider::ensureCollection(const QString& name, const QString& displayName) const
{
    const QString path = QDir(m_root).filePath(name);
    if (!PrivateFiles::makeFolder(path))
        throw CalendarError(QStringLiteral("could not create the calendar folder %1").arg(path));
    if (!isInside(path, m_root))
        throw CalendarError(QStringLiteral("the calendar folder %1 lies outside %2").arg(path, m_root));
    const QString nameFile = QDir(path).filePath(QStringLiteral("displayname"));
    if (!QFileInfo::exists(nameFile)) {
        QString error;
        if (!PrivateFiles::write(nameFile, displayName.toUtf8() + '\n', &error))
            throw CalendarError(QStringLiteral("could not name the calendar folder %1: %2").arg(path, error));
    }
    return path;
}

void VdirCalendarProvider::writeItem(const QString& collection, const QString& displayName, const QString& uid,
                                     const QByteArray& ics) const
{
    const QString folder = ensureCollection(collection, displayName);
    const QString path = QDir(folder).filePath(uid + QStringLiteral(".ics"));
    if (QFileInfo::exists(path))
        throw CalendarError(QStringLiteral("%1 already exists").arg(path));
    QString error;
    if (!PrivateFiles::write(path, ics, &error))
        throw CalendarError(error);
}

QCoro::Task<void> VdirCalendarProvider::saveEvent(CalendarEventDTO event)
{
    const QString uid = Uuids::toText(Uuids::make());
    QByteArray ics;
    {
        std::lock_guard lock(icalMutex());
        icalcomponent* item = icalcomponent_new_vevent();
        setCommon(item, uid, event.title, event.notes);
        const QDateTime end = event.endDate.value_or(event.startDate.addSecs(3600));
        if (event.isAllDay) {
            const icaltimetype startDay = localDate(event.startDate, m_zone);
            icaltimetype endDay = localDate(end, m_zone);
            // DTEND of an all-day event is exclusive.
            if (icaltime_compare_date_only(endDay, startDay) <= 0) {
                endDay = startDay;
                icaltime_adjust(&endDay, 1, 0, 0, 0);
            }
            icalcomponent_add_property(item, icalproperty_new_dtstart(startDay));
            icalcomponent_add_property(item, icalproperty_new_dtend(endDay));
        } else {
            icalcomponent_add_property(item, icalproperty_new_dtstart(utcTime(event.startDate)));
            icalcomponent_add_property(item, icalproperty_new_dtend(utcTime(end)));
        }
        ics = serialise(item);
    }
    writeItem(eventsCollection(), QStringLiteral("Quillmere"), uid, ics);
    co_return;
}

QCoro::Task<void> VdirCalendarProvider::saveReminder(ReminderDTO reminder)
{
    const QString uid = Uuids::toText(Uuids::make());
    QByteArray ics;
    {
        std::lock_guard lock(icalMutex());
        icalcomponent* item = icalcomponent_new_vtodo();
        setCommon(item, uid, reminder.title, reminder.notes);
        icalcomponent_add_property(item, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));
        if (reminder.dueDate) {
            // The due minute on the user's clock; seconds are dropped.
            QDateTime local = reminder.dueDate->toTimeZone(m_zone);
            local.setTime(QTime(local.time().hour(), local.time().minute()));
            icalcomponent_add_property(item, icalproperty_new_due(utcTime(local)));
        }
        ics = serialise(item);
    }
    writeItem(remindersCollection(), QStringLiteral("Quillmere reminders"), uid, ics);
    co_return;
}
