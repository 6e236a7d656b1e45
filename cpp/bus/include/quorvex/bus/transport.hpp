// Transports: how an endpoint (a client session or a service) reaches a bus.
//
// A host URL selects the transport by its scheme through a process-wide registry:
// "inproc://NAME" (the in-process bus NAME) and "mqtt://HOST:PORT", "mqtts://HOST:PORT" (any
// MQTT 5 broker, see mqtt.hpp) are built in; other schemes register themselves
// (register_transport) before the first connect that uses them.
//
// Errors: BusError for what the bus cannot do; std::invalid_argument (core::TopicError among them)
// for invalid topics, filters and options.
//
// Threading: Transport methods may be called from any thread. A transport calls its listener from
// whatever thread produced the event (a publisher's, a replier's, the bus's); listener methods must
// return quickly and must not call back into the same transport, except on_request, which is
// called with no transport lock held and may run service code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvex/bus/message.hpp"

namespace quorvex::bus {

// What an endpoint is for: a client session (requests, subscriptions, an inbox of its own) or a
// service (serves topics, publishes, sends point-to-point). Network transports set up each
// differently; the in-process bus treats both alike.
enum class EndpointKind { Session, Service };

struct ConnectOptions {
  std::string host;  // scheme://address
  std::string vpn;   // on MQTT, a topic prefix shared by every endpoint of one environment
  std::string user;
  std::string password;  // secret: never logged
  std::string client_name;
  int connect_timeout_ms = 3000;
  int reconnect_retries = 10;  // -1: retry forever
  int keep_alive_ms = 3000;
  int reconnect_retry_wait_ms = 3000;
  int keep_alive_limit = 3;
  EndpointKind kind = EndpointKind::Session;
};

// A request as delivered to a serving endpoint; also the route its reply takes back.
struct IncomingRequest {
  MessagePtr message;
  Requester from;
  std::uint64_t request_id = 0;
  // Where a network transport sends the reply, and what it echoes back (empty in-process).
  std::string reply_topic;
  std::string correlation;
};

enum class AddressKind {
  SessionId,   // exactly the session with this id
  ClientName,  // every session currently using this client name
};

class TransportListener {
 public:
  virtual ~TransportListener() = default;
  virtual void on_request(IncomingRequest request) {}
  virtual void on_reply(std::uint64_t request_id, MessagePtr reply) {}
  virtual void on_message(MessagePtr message) {}  // published on a topic this endpoint subscribes
  virtual void on_direct(MessagePtr message) {}   // point-to-point, addressed to this endpoint
  // A topic filter gained its first subscriber (active) or lost its last; only while watching.
  virtual void on_subscription_change(const std::string& filter, bool active) {}
  // The link dropped; the owner may call reopen().
  virtual void on_link_lost(const std::string& reason) {}
  // The bus refused a subscription the endpoint asked for (an access list, say); the transport
  // has already forgotten it.
  virtual void on_subscription_refused(const std::string& filter, const std::string& reason) {}
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Unique among the endpoints of the bus; kept across reopen().
  virtual const std::string& session_id() const = 0;
  virtual void set_client_name(const std::string& name) = 0;

  virtual void request(MessagePtr message, std::uint64_t request_id, const Requester& from) = 0;
  virtual void reply(const IncomingRequest& to, MessagePtr reply) = 0;
  virtual void publish(MessagePtr message) = 0;
  // Returns how many endpoints received the message.
  virtual std::size_t send_direct(AddressKind kind, const std::string& address, MessagePtr message) = 0;

  virtual void subscribe(const std::string& filter) = 0;
  virtual void unsubscribe(const std::string& filter) = 0;
  // Requests on topics matching `filter` come to this endpoint's on_request.
  virtual void serve(const std::string& filter) = 0;
  virtual void stop_serving(const std::string& filter) = 0;
  // Turns on_subscription_change on (first with every filter already active) or off.
  virtual void watch_subscriptions(bool on) = 0;
  virtual bool has_subscribers(const std::string& topic) const = 0;

  // Re-establishes a lost link; BusError on failure. Blocks up to the connect timeout. The owner
  // subscribes and serves again what it holds (a transport that restored some itself ignores
  // the repeats).
  virtual void reopen() = 0;
  // After reopen(): whether the bus kept what it held for this endpoint while the link was down
  // (on MQTT, the persistent session with the point-to-point messages queued meanwhile).
  virtual bool session_resumed() const { return true; }
  // Idempotent; after it returns the listener receives nothing more that was sent after.
  virtual void close() = 0;
};

using TransportFactory = std::function<std::unique_ptr<Transport>(const ConnectOptions& options,
                                                                  std::weak_ptr<TransportListener> listener)>;

// Registers (or replaces) the transport for `scheme` (without "://").
void register_transport(const std::string& scheme, TransportFactory factory);
std::vector<std::string> registered_schemes();

// Opens a transport for options.host. BusError naming the host when the host has no scheme, the
// scheme is unknown or the host cannot be reached.
std::unique_ptr<Transport> open_transport(const ConnectOptions& options,
                                          std::weak_ptr<TransportListener> listener);

// The host with any user information ("scheme://user:secret@host") hidden, for texts users see.
std::string host_for_display(const std::string& host);

// Disconnects every session and closes every responder of the process, for an orderly exit:
// afterwards no bus thread delivers anything. Blocks up to each session's disconnect grace.
void close_all_endpoints();

// A new session id: 22 characters (URL-safe Base64) of 128 random bits, so that it cannot
// collide across processes and cannot be guessed. It is also the endpoint's MQTT client id.
std::string new_session_id();

}  // namespace quorvex::bus
