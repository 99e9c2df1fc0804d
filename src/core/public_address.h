#pragma once

#include "core/http_client.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

// Addresses of the public internet, for requests that nobody chose: a
// picture named in a model's answer must not reach the machine itself, the
// local network or a service of the cloud host it runs on.
namespace PublicAddress {

// Whether address lies in none of the ranges that are not the public
// internet: unspecified, loopback, private, shared (carrier NAT), link-local,
// multicast, broadcast, reserved, documentation and benchmark ranges, unique
// local and site-local IPv6, the deprecated IPv4-compatible IPv6 addresses,
// the local-use prefix of IPv4/IPv6 translators (64:ff9b:1::/48), the IETF
// protocol block 2001::/23 (Teredo among it) but for its globally reachable
// services; IPv4 inside IPv6 (mapped, the translators' well-known prefix
// 64:ff9b::/96, 6to4) is judged by the IPv4 address it carries.
bool isPublic(const QHostAddress &address);

// The check of a hop that may go to the public internet only. Refused when
// url is no web address, its host does not resolve, or any of the addresses
// it resolves to is not public; otherwise pinned to the first of them, so the
// connection reaches the address that was checked rather than what a second
// lookup of the name answers. Meant as HttpRequest::hopCheck, so every
// redirect is checked and pinned too.
QCoro::Task<HopVerdict> check(QUrl url);

// Test seams. How names are looked up (the system's resolver when empty; an
// empty list means not found), and addresses taken for public ones (a fake
// server on loopback standing for a public host).
using Resolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;
void setResolverForTesting(Resolver resolver);
void setPublicForTesting(QList<QHostAddress> addresses);

} // namespace PublicAddress
