// The process-wide bus registry: transports by scheme, named in-process buses, session ids.
#include "registry.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <random>

#include "mqtt_transport.hpp"
#include "quorvex/bus/inproc.hpp"

namespace quorvex::bus {
namespace detail {

Registry::Registry() {
  transports["mqtt"] = open_mqtt_transport;
  transports["mqtts"] = open_mqtt_transport;
  transports["inproc"] = [](const ConnectOptions& options, std::weak_ptr<TransportListener> listener) {
    const std::string name = host_address(options.host);
    if (name.empty()) {
      throw BusError("cannot connect to host '" + options.host + "': expected inproc://NAME with a bus name");
    }
    return InprocBus::named(name)->attach(options, std::move(listener));
  };
}

Registry& registry() {
  static Registry instance;
  return instance;
}

void track_endpoint(const std::shared_ptr<Endpoint>& endpoint) {
  auto& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto& list = reg.endpoints;
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  list.push_back(endpoint);
}

std::string host_address(const std::string& host) {
  const auto pos = host.find("://");
  return pos == std::string::npos ? std::string() : host.substr(pos + 3);
}

}  // namespace detail

std::string host_for_display(const std::string& host) {
  // Credentials in a URL ("scheme://user:secret@host") never reach an error text.
  const auto start = host.find("://");
  const auto at = host.find('@', start == std::string::npos ? 0 : start + 3);
  if (start == std::string::npos || at == std::string::npos) return host;
  return host.substr(0, start + 3) + "***@" + host.substr(at + 1);
}

void register_transport(const std::string& scheme, TransportFactory factory) {
  if (scheme.empty() || scheme.find("://") != std::string::npos) {
    throw BusError("cannot register transport scheme '" + scheme +
                   "': expected a bare scheme such as 'paper'");
  }
  auto& reg = detail::registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.transports[scheme] = std::move(factory);
}

std::vector<std::string> registered_schemes() {
  auto& reg = detail::registry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  std::vector<std::string> schemes;
  for (const auto& entry : reg.transports) schemes.push_back(entry.first);
  return schemes;
}

std::unique_ptr<Transport> open_transport(const ConnectOptions& options,
                                          std::weak_ptr<TransportListener> listener) {
  const auto pos = options.host.find("://");
  if (pos == std::string::npos || pos == 0) {
    throw BusError("cannot connect to host '" + host_for_display(options.host) +
                   "': expected scheme://address, for example inproc://NAME");
  }
  const std::string scheme = options.host.substr(0, pos);
  TransportFactory factory;
  std::string known;
  {
    auto& reg = detail::registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.transports.find(scheme);
    if (it != reg.transports.end()) factory = it->second;
    for (const auto& entry : reg.transports) known += (known.empty() ? "" : ", ") + entry.first;
  }
  if (!factory) {
    throw BusError("cannot connect to host '" + host_for_display(options.host) + "': unknown scheme '" +
                   scheme + "'; known schemes: " + known);
  }
  auto transport = factory(options, std::move(listener));
  if (!transport)
    throw BusError("cannot connect to host '" + host_for_display(options.host) + "': the transport refused");
  return transport;
}

void close_all_endpoints() {
  std::vector<std::shared_ptr<detail::Endpoint>> live;
  {
    auto& reg = detail::registry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (const auto& weak : reg.endpoints) {
      if (auto endpoint = weak.lock()) live.push_back(std::move(endpoint));
    }
    reg.endpoints.clear();
  }
  for (const auto& endpoint : live) endpoint->close_endpoint();
}

std::string new_session_id() {
  std::array<unsigned char, 16> bits{};
  std::size_t filled = 0;
  while (filled < bits.size()) {
    const ssize_t got = getrandom(bits.data() + filled, bits.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bits.size()) {
    std::random_device entropy;  // only where the kernel's generator is not offered
    for (auto& byte : bits) byte = static_cast<unsigned char>(entropy());
  }
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id;
  id.reserve(22);
  // 128 bits in 6-bit digits: 21 full digits and a last one of 2 bits.
  unsigned acc = 0;
  int bits_held = 0;
  for (const unsigned char byte : bits) {
    acc = (acc << 8) | byte;
    bits_held += 8;
    while (bits_held >= 6) {
      bits_held -= 6;
      id.push_back(kAlphabet[(acc >> bits_held) & 0x3f]);
    }
  }
  id.push_back(kAlphabet[(acc << (6 - bits_held)) & 0x3f]);
  return id;
}

const char* event_name(SessionEventCode code) {
  switch (code) {
    case SessionEventCode::Connected: return "connected";
    case SessionEventCode::Reconnecting: return "reconnecting";
    case SessionEventCode::Reconnected: return "reconnected";
    case SessionEventCode::Down: return "down";
    case SessionEventCode::SubscriptionError: return "subscription error";
    case SessionEventCode::SlowConsumer: return "slow consumer";
  }
  return "unknown";
}

}  // namespace quorvex::bus
