#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <map>
#include <variant>

#include "models/JsonCodec.h"

// A JSON value whose shape is not fixed in advance: tool arguments, schemas, proposed setting values.
class JSONValue
{
public:
    enum class Kind
    {
        string,
        number,
        boolean,
        array,
        object,
        null
    };
    using Array = QList<JSONValue>;
    using Object = std::map<QString, JSONValue>;

    JSONValue() = default; // null
    static JSONValue string(QString s);
    static JSONValue number(double d);
    static JSONValue boolean(bool b);
    static JSONValue array(Array a);
    static JSONValue object(Object o);
    static JSONValue null() { return JSONValue(); }

    Kind kind() const;
    bool isString() const { return kind() == Kind::string; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }
    bool isNull() const { return kind() == Kind::null; }

    // Payload accessors; each gives an empty value for another kind.
    QString stringValue() const;
    double numberValue() const;
    bool boolValue() const;
    const Array& arrayValue() const;
    const Object& objectValue() const;
    // Member of an object, or nothing.
    const JSONValue* find(const QString& key) const;

    QString displayString() const;
    static int clampedInt(double value, int lower, int upper);

    QJsonValue toJson() const;
    // Throws DecodingError("unsupported JSON value") for anything that is none of the six kinds.
    static JSONValue fromJson(const QJsonValue& value);

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    struct Null
    {
        bool operator==(const Null&) const = default;
    };
    std::variant<QString, double, bool, Array, Object, Null> m_value{Null{}};
};

// The one-line text of a double as displayString gives it.
QString displayNumber(double value);
