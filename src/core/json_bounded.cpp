#include "core/json_bounded.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace BoundedJson {

namespace {

// Builds the document from parser events. Objects append their members at the
// end; a hash index of the keys is kept only for objects that grow past a few
// members, so small objects cost no more than the library's own builder.
class Builder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    Json root;

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(number_unsigned_t value) { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t &) { return put(Json(value)); }
    bool string(string_t &value) { return put(Json(std::move(value))); }
    bool binary(binary_t &) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        Frame &frame = m_stack.back();
        // The vector under ordered_map: its own operator[] looks keys up linearly.
        auto &members
            = static_cast<Json::object_t::Container &>(frame.container->get_ref<Json::object_t &>());
        constexpr std::size_t IndexFrom = 8;
        if (!frame.index && members.size() >= IndexFrom) {
            frame.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
            for (std::size_t i = 0; i < members.size(); ++i)
                frame.index->emplace(members[i].first, i);
        }
        if (frame.index) {
            const auto [it, added] = frame.index->emplace(name, members.size());
            if (!added) {
                m_slot = &members[it->second].second;
                return true;
            }
        } else {
            for (auto &member : members) {
                if (member.first == name) {
                    m_slot = &member.second;
                    return true;
                }
            }
        }
        members.emplace_back(std::move(name), Json());
        m_slot = &members.back().second;
        return true;
    }

    template <class Exception> bool parse_error(std::size_t, const std::string &, const Exception &e)
    {
        error = e.what();
        return false;
    }

    std::string error;

private:
    struct Frame {
        Json *container = nullptr;
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    Json *place(Json value)
    {
        if (m_stack.empty()) {
            root = std::move(value);
            return &root;
        }
        Json *container = m_stack.back().container;
        if (container->is_array()) {
            auto &items = container->get_ref<Json::array_t &>();
            items.push_back(std::move(value));
            return &items.back();
        }
        *m_slot = std::move(value);
        return m_slot;
    }

    bool put(Json value)
    {
        place(std::move(value));
        return true;
    }

    bool open(Json container)
    {
        if (int(m_stack.size()) >= MaxNesting)
            return false;
        Json *placed = place(std::move(container));
        m_stack.push_back(Frame { placed, nullptr });
        return true;
    }

    bool close()
    {
        m_stack.pop_back();
        return true;
    }

    std::vector<Frame> m_stack;
    Json *m_slot = nullptr;
};

} // namespace

Json parse(QByteArrayView utf8) { return parse(utf8, nullptr); }

Json parse(QByteArrayView utf8, QString *error)
{
    Builder builder;
    const char *begin = utf8.data();
    const char *end = begin + utf8.size();
    bool ok = false;
    try {
        ok = Json::sax_parse(begin, end, &builder, Json::input_format_t::json, true);
    } catch (const std::exception &e) {
        ok = false;
        builder.error = e.what();
    }
    if (!ok) {
        if (error) {
            *error = builder.error.empty()
                ? QStringLiteral("the JSON text nests deeper than %1 levels").arg(MaxNesting)
                : QString::fromStdString(builder.error);
        }
        return Json(Json::value_t::discarded);
    }
    return std::move(builder.root);
}

Json parse(QStringView text) { return parse(QByteArrayView(text.toUtf8())); }

Json parse(QStringView text, QString *error) { return parse(QByteArrayView(text.toUtf8()), error); }

qsizetype utf16Length(std::string_view utf8)
{
    qsizetype units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80)
            ++units; // a lead or ASCII byte starts one code point
        if (c >= 0xF0)
            ++units; // four-byte sequences need a surrogate pair
    }
    return units;
}

} // namespace BoundedJson
