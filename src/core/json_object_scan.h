#pragma once

#include <QStringView>

#include <unordered_map>
#include <utility>
#include <vector>

// JSON objects written in a text (a model's answer), each read from a '{' as
// BoundedJson::parse would read the object alone: whether it is well formed,
// where it ends, how deep it nests and what some of its members hold, without
// building any value.
//
// Objects nested N deep have N starts, and reading each start on its own
// reads the nested text N times. Here one reading from a start answers every
// start it passes as a value, and a later reading skips over a start already
// answered, so each character is read a bounded number of times whatever
// starts are asked about.
class JsonObjectScan
{
public:
    enum class Kind : unsigned char { Absent, Null, EmptyString, String, Object, Other };

    // A member's value: its kind and its text, from its first character to
    // one past its last.
    struct Member {
        Kind kind = Kind::Absent;
        qsizetype from = -1;
        qsizetype to = -1;
    };

    struct Object {
        qsizetype open = -1;
        qsizetype close = -1; // the closing '}'; -1 while (or when never) well formed
        // Containers on the deepest path through the object, itself counted:
        // BoundedJson reads it when this is at most BoundedJson::MaxNesting.
        int depth = 0;
        // The members a tool call is read from; of a repeated name, the last.
        Member name;
        Member arguments;
        Member parameters;
        Member toolCall;
        // Every member name, in order, as the text of its quoted string.
        std::vector<std::pair<qsizetype, qsizetype>> keys;
    };

    explicit JsonObjectScan(QStringView text);

    // The object that starts at `open` when read alone, or none when the text
    // there is no well-formed object.
    const Object *objectAt(qsizetype open);

    // The text of a quoted string (with its quotes) decoded.
    static QString stringValue(QStringView quoted);

    // Characters the readings went through so far, for tests that hold the
    // scan to reading each a bounded number of times.
    qsizetype charactersRead() const { return m_read; }

private:
    class Reading;
    qsizetype readFrom(qsizetype start);
    int objectRecord(qsizetype open);

    QStringView m_text;
    std::vector<Object> m_objects;
    std::unordered_map<qsizetype, int> m_at; // object start -> m_objects index
    qsizetype m_read = 0;
};
