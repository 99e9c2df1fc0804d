#pragma once

// Which parts of a model's state differ between two values of it, so that a
// model can tell its views what changed (changed(Changes)) and each view
// builds again only for the parts it is drawn from. Each bit names the
// members it covers; whatever differs in a member no bit names counts under
// the model's catch-all bit, whatever else changed beside it, so that a
// member added later and named nowhere still reaches every view.
//
//     return StateChanges<Values, Changes>(before, after)
//         .group(Filter, &Values::searchQuery, &Values::privateOnly)
//         .group(Sort, &Values::sortColumn)
//         .result(Other);
//
// The state is compared with ==; a member is counted by the first call that
// names it, and later calls see it as unchanged (so a nested part goes
// before the member that holds it).
template <typename State, typename Flags> class StateChanges
{
public:
    using Bit = typename Flags::enum_type;

    StateChanges(const State &before, const State &after)
        : m_before(before)
        , m_rest(after)
    {
    }

    // bit, when any of the members (pointers to members of State or of a
    // base of it) differs.
    template <typename... Members> StateChanges &group(Bit bit, Members... members)
    {
        if ((!(m_rest.*members == m_before.*members) || ...))
            m_changes |= bit;
        ((m_rest.*members = m_before.*members), ...);
        return *this;
    }

    // bit, when the part that get picks out of a state differs: a member of
    // a member. get takes a state (const or not) and returns a reference.
    template <typename Get> StateChanges &part(Bit bit, Get get)
    {
        auto &now = get(m_rest);
        const auto &was = get(m_before);
        if (!(now == was))
            m_changes |= bit;
        now = was;
        return *this;
    }

    // The bits the caller found for members it compared itself (a list
    // compared item by item); the members then count as told.
    template <typename... Members> StateChanges &told(Flags bits, Members... members)
    {
        m_changes |= bits;
        ((m_rest.*members = m_before.*members), ...);
        return *this;
    }

    // What differs: the bits found, and other when anything no call named
    // differs too.
    Flags result(Bit other) const
    {
        Flags changes = m_changes;
        if (!(m_rest == m_before))
            changes |= other;
        return changes;
    }

private:
    const State &m_before;
    // The state after, with every member named so far put back as it was.
    State m_rest;
    Flags m_changes {};
};
