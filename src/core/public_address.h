#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

// Addresses of the public internet, for requests that nobody chose: a
// picture named in a model's answer must not reach the machine itself, the
// local network or a service of the cloud host it runs on.
namespace PublicAddress {

// Whether address lies in none of the ranges that are not the public
// internet: unspecified, loopback, private, shared (carrier NAT), link-local,
// multicast, broadcast, reserved, documentation and benchmark ranges, unique
// local and site-local IPv6; IPv4 inside IPv6 (mapped, compatible, NAT64,
// 6to4) is judged by the IPv4 address it carries.
bool isPublic(const QHostAddress &address);

// Why the host of url is not fetched: not a web address, a host that does
// not resolve, or any of the addresses it resolves to not public. Empty
// when it may be fetched. Meant as HttpRequest::hopCheck, so every redirect
// is checked too.
QCoro::Task<QString> refusal(QUrl url);

} // namespace PublicAddress
