#include "core/public_address.h"

#include <QFuture>
#include <QHostInfo>
#include <QObject>
#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QPair>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace {

using Range = QPair<QHostAddress, int>;

Range range(const char *text) { return QHostAddress::parseSubnet(QString::fromLatin1(text)); }

bool isPublicV4(quint32 v4)
{
    static const std::array<Range, 16> closed = { range("0.0.0.0/8"), range("10.0.0.0/8"),
        range("100.64.0.0/10"), range("127.0.0.0/8"), range("169.254.0.0/16"), range("172.16.0.0/12"),
        range("192.0.0.0/24"), range("192.0.2.0/24"), range("192.88.99.0/24"), range("192.168.0.0/16"),
        range("198.18.0.0/15"), range("198.51.100.0/24"), range("203.0.113.0/24"), range("224.0.0.0/4"),
        range("240.0.0.0/4"), range("255.255.255.255/32") };
    const QHostAddress address(v4);
    for (const Range &r : closed) {
        if (address.isInSubnet(r))
            return false;
    }
    return true;
}

// The IPv4 address an IPv6 one carries by one of the known embeddings: an
// IPv4-mapped address, the well-known prefix of IPv4/IPv6 translators (which
// the special-purpose registry marks globally reachable, so it reaches what
// the IPv4 address reaches), 6to4.
std::optional<quint32> embeddedV4(const QHostAddress &address)
{
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    const auto v4At = [&bytes](int at) {
        return (quint32(bytes[at]) << 24) | (quint32(bytes[at + 1]) << 16) | (quint32(bytes[at + 2]) << 8)
            | quint32(bytes[at + 3]);
    };
    static const Range mapped = range("::ffff:0:0/96");
    static const Range nat64 = range("64:ff9b::/96");
    static const Range sixToFour = range("2002::/16");
    if (address.isInSubnet(mapped) || address.isInSubnet(nat64))
        return v4At(12);
    if (address.isInSubnet(sixToFour))
        return v4At(2);
    return std::nullopt;
}

// The IETF protocol block is no part of the public internet (Teredo,
// 2001::/32, tunnels to whatever address its client has), but for the few
// services in it that the special-purpose registry marks globally reachable.
bool isReachableProtocolAddress(const QHostAddress &address)
{
    static const std::array<Range, 7> reachable
        = { range("2001:1::1/128"), range("2001:1::2/128"), range("2001:1::3/128"), range("2001:3::/32"),
              range("2001:4:112::/48"), range("2001:20::/28"), range("2001:30::/28") };
    return std::any_of(
        reachable.begin(), reachable.end(), [&address](const Range &r) { return address.isInSubnet(r); });
}

bool isPublicV6(const QHostAddress &address)
{
    if (const std::optional<quint32> v4 = embeddedV4(address))
        return isPublicV4(*v4);
    // ::/96 holds the unspecified and loopback addresses and the deprecated
    // IPv4-compatible ones, which nothing routes; 64:ff9b:1::/48 is for
    // translators inside one network, not globally reachable, and what it
    // reaches is the network's own choice.
    static const std::array<Range, 8> closed
        = { range("::/96"), range("64:ff9b:1::/48"), range("100::/64"), range("2001:db8::/32"),
              range("3fff::/20"), range("fc00::/7"), range("fe80::/10"), range("fec0::/10") };
    static const Range multicast = range("ff00::/8");
    static const Range protocolBlock = range("2001::/23");
    if (address.isInSubnet(multicast))
        return false;
    if (address.isInSubnet(protocolBlock))
        return isReachableProtocolAddress(address);
    for (const Range &r : closed) {
        if (address.isInSubnet(r))
            return false;
    }
    // Only the global unicast block is handed out on the internet.
    return address.isInSubnet(range("2000::/3"));
}

struct Seams {
    PublicAddress::Resolver resolver {};
    QList<QHostAddress> publicForTesting {};
};

Seams &seams()
{
    static Seams all;
    return all;
}

// The addresses of host; none when it is not found.
QCoro::Task<QList<QHostAddress>> systemLookUp(QString host)
{
    // The toolkit looks up on a thread of its own and answers here.
    auto answer = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> looked = answer->future();
    answer->start();
    QObject context;
    QHostInfo::lookupHost(host, &context, [answer](const QHostInfo &found) {
        answer->addResult(found);
        answer->finish();
    });
    const QHostInfo info = co_await looked;
    if (info.error() != QHostInfo::NoError)
        co_return QList<QHostAddress>();
    co_return info.addresses();
}

QCoro::Task<QList<QHostAddress>> lookUp(QString host)
{
    // A copy: it is awaited, and a test may set another meanwhile.
    const PublicAddress::Resolver resolver = seams().resolver;
    if (resolver)
        co_return co_await resolver(host);
    co_return co_await systemLookUp(host);
}

} // namespace

namespace PublicAddress {

bool isPublic(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return isPublicV4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol:
        return isPublicV6(address);
    default:
        return false;
    }
}

QCoro::Task<HopVerdict> check(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    const QString host = url.host();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || host.isEmpty())
        co_return HopVerdict { QStringLiteral("only http and https addresses are fetched") };
    const QHostAddress literal(host);
    QList<QHostAddress> addresses;
    if (!literal.isNull())
        addresses.append(literal);
    else
        addresses = co_await lookUp(host);
    if (addresses.isEmpty())
        co_return HopVerdict { QStringLiteral("the host %1 was not found").arg(host) };
    const QList<QHostAddress> &allowed = seams().publicForTesting;
    for (const QHostAddress &address : std::as_const(addresses)) {
        if (isPublic(address) || allowed.contains(address))
            continue;
        if (address.isEqual(literal))
            co_return HopVerdict { QStringLiteral("%1 is no public address").arg(address.toString()) };
        co_return HopVerdict { QStringLiteral("%1 is no public address (%2)").arg(host, address.toString()) };
    }
    // A literal address is where the connection goes anyway.
    co_return HopVerdict { {}, literal.isNull() ? addresses.first() : QHostAddress() };
}

void setResolverForTesting(Resolver resolver) { seams().resolver = std::move(resolver); }

void setPublicForTesting(QList<QHostAddress> addresses) { seams().publicForTesting = std::move(addresses); }

} // namespace PublicAddress
