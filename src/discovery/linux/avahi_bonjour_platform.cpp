// The Bonjour platform on the Avahi client library: one AvahiThreadedPoll thread is the serial
// queue, and one daemon connection (over the system D-Bus) serves every operation of the platform.
// The dns_sd calls map as register → entry group, browse → service browser, resolve → service
// resolver without address lookup, address lookup → one host-name resolver per address family.

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "discovery/bonjour_platform.h"
#include "discovery/bonjour_utf8.h"
#include "json/bytes.h"

namespace norvane {

namespace {

using ErrorCode = BonjourPlatform::ErrorCode;

// Avahi takes and reports types and domains without the final dot that DNS-SD shows.
std::string undotted(std::string text) {
  if (text.size() > 1 && text.back() == '.') text.pop_back();
  return text;
}
std::string dotted(const char* text) {
  std::string out = text ? text : "";
  if (out.empty() || out.back() != '.') out += '.';
  return out;
}

std::uint32_t interfaceFromAvahi(AvahiIfIndex index) {
  return index < 0 ? 0 : static_cast<std::uint32_t>(index);
}
AvahiIfIndex interfaceToAvahi(std::uint32_t index) {
  return index == BonjourPlatform::kAnyInterface ? AVAHI_IF_UNSPEC
                                                 : static_cast<AvahiIfIndex>(index);
}

class AvahiCore;

// Base of the live operations, so the core can tell each about the daemon connection's fate.
class AvahiOperation : public BonjourPlatform::Operation {
 public:
  explicit AvahiOperation(AvahiCore& core);
  ~AvahiOperation() override;

  // The connection is gone and its objects with it: forget them, then report `code`.
  virtual void forgetObjects() = 0;
  virtual void reportLost(ErrorCode code) = 0;
  // The daemon's server moved to `state` (re-registering after a host-name change, or running).
  virtual void serverStateChanged(AvahiClientState /*state*/) {}

 protected:
  AvahiCore& core_;
};

// The queue, the daemon connection and the live operations. Kept apart from the platform object so
// that a platform released on its own queue can be shut down from another thread.
class AvahiCore {
 public:
  explicit AvahiCore(std::string label) : label_(std::move(label)) {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) throw std::runtime_error("avahi: cannot create the event loop");
    api_ = avahi_threaded_poll_get(poll_);
    wakeup_ = api_->timeout_new(api_, nullptr, &AvahiCore::onWakeup, this);
    if (avahi_threaded_poll_start(poll_) < 0) {
      api_->timeout_free(wakeup_);
      avahi_threaded_poll_free(poll_);
      throw std::runtime_error("avahi: cannot start the event loop");
    }
    std::promise<std::thread::id> queueThread;
    post([&queueThread] { queueThread.set_value(std::this_thread::get_id()); });
    queueThread_ = queueThread.get_future().get();
  }

  ~AvahiCore() {
    avahi_threaded_poll_stop(poll_);
    // Steps never run release what they hold while the connection still exists (releasing may
    // queue more).
    for (;;) {
      std::deque<std::function<void()>> leftovers;
      {
        std::lock_guard lock(jobsMutex_);
        leftovers.swap(jobs_);
      }
      if (leftovers.empty()) break;
      leftovers.clear();
    }
    for (auto* op : std::set<AvahiOperation*>(live_)) op->forgetObjects();
    if (client_) avahi_client_free(client_);
    api_->timeout_free(wakeup_);
    avahi_threaded_poll_free(poll_);
  }

  bool onQueue() const { return std::this_thread::get_id() == queueThread_; }

  void post(std::function<void()> work) {
    {
      std::lock_guard lock(jobsMutex_);
      jobs_.push_back(std::move(work));
      if (wakeupArmed_) return;
      wakeupArmed_ = true;
    }
    const bool locked = !onQueue();
    if (locked) avahi_threaded_poll_lock(poll_);
    timeval now;
    api_->timeout_update(wakeup_, avahi_elapse_time(&now, 0, 0));
    if (locked) avahi_threaded_poll_unlock(poll_);
  }

  // On the queue: the daemon connection, made now if there is none (first use, or after the
  // daemon went away). Gives 0 or the Avahi error, "Daemon not running" among them.
  ErrorCode ensureClient() {
    // A connection that failed and whose clean-up step has not run yet is replaced now.
    if (client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_FAILURE)
      dropClient(avahi_client_errno(client_));
    if (client_) return 0;
    int error = 0;
    AvahiClient* client =
        avahi_client_new(api_, AvahiClientFlags(0), &AvahiCore::onClientState, this, &error);
    if (!client) {
      logger_.error("%s: no connection to avahi-daemon: %s", label_.c_str(), avahi_strerror(error));
      return error;
    }
    client_ = client;
    return 0;
  }

  AvahiClient* client() const { return client_; }
  ErrorCode lastError() const {
    return client_ ? avahi_client_errno(client_) : AVAHI_ERR_DISCONNECTED;
  }

  void add(AvahiOperation* op) { live_.insert(op); }
  void remove(AvahiOperation* op) { live_.erase(op); }

 private:
  static void onWakeup(AvahiTimeout* timeout, void* userdata) {
    auto* self = static_cast<AvahiCore*>(userdata);
    self->api_->timeout_update(timeout, nullptr);
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(self->jobsMutex_);
        if (self->jobs_.empty()) {
          self->wakeupArmed_ = false;
          return;
        }
        job = std::move(self->jobs_.front());
        self->jobs_.pop_front();
      }
      job();
    }
  }

  static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiCore*>(userdata);
    // Calls made while avahi_client_new is still running are covered by its result.
    if (client != self->client_) return;
    if (state == AVAHI_CLIENT_FAILURE) {
      const ErrorCode error = avahi_client_errno(client);
      self->logger_.error("%s: lost avahi-daemon: %s", self->label_.c_str(), avahi_strerror(error));
      // Not inside the client's own callback: free it in a step of its own.
      self->post([self, client, error] {
        if (self->client_ == client) self->dropClient(error);
      });
      return;
    }
    for (auto* op : std::set<AvahiOperation*>(self->live_)) {
      if (self->live_.contains(op)) op->serverStateChanged(state);
    }
  }

  // The connection is gone, and every object made on it with it.
  void dropClient(ErrorCode error) {
    for (auto* op : std::set<AvahiOperation*>(live_)) op->forgetObjects();
    avahi_client_free(client_);
    client_ = nullptr;
    for (auto* op : std::set<AvahiOperation*>(live_)) {
      if (live_.contains(op)) op->reportLost(error);
    }
  }

  std::string label_;
  Logger logger_{"com.quellbrook", "Discovery"};
  AvahiThreadedPoll* poll_ = nullptr;
  const AvahiPoll* api_ = nullptr;
  AvahiTimeout* wakeup_ = nullptr;
  std::thread::id queueThread_;

  std::mutex jobsMutex_;
  std::deque<std::function<void()>> jobs_;
  bool wakeupArmed_ = false;

  // Queue only.
  AvahiClient* client_ = nullptr;
  std::set<AvahiOperation*> live_;
};

AvahiOperation::AvahiOperation(AvahiCore& core) : core_(core) {
  core_.add(this);
}
AvahiOperation::~AvahiOperation() {
  core_.remove(this);
}

// DNS-SD truncates an instance name to one DNS label (63 bytes) without splitting a character.
std::string fittedInstanceName(const std::string& name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  return name.substr(0, utf8PrefixLength(std::span(bytes, name.size()), AVAHI_LABEL_MAX - 1));
}

class RegisterOperation final : public AvahiOperation {
 public:
  RegisterOperation(AvahiCore& core, std::string name, std::string type, std::string domain,
                    std::uint16_t port, AvahiStringList* txt, BonjourPlatform::RegisterReply reply)
      : AvahiOperation(core),
        name_(std::move(name)),
        type_(undotted(std::move(type))),
        domain_(undotted(std::move(domain))),
        port_(port),
        txt_(txt),
        reply_(std::move(reply)) {}

  ~RegisterOperation() override {
    if (group_) avahi_entry_group_free(group_);
    avahi_string_list_free(txt_);
  }

  ErrorCode start() {
    // DNS-SD registers an empty name under the machine's name.
    if (name_.empty()) {
      const char* hostName = avahi_client_get_host_name(core_.client());
      name_ = fittedInstanceName(hostName ? hostName : "");
    }
    group_ = avahi_entry_group_new(core_.client(), &RegisterOperation::onGroupState, this);
    if (!group_) return core_.lastError();
    // While the daemon registers its own host name, services wait for it to run.
    if (avahi_client_get_state(core_.client()) != AVAHI_CLIENT_S_RUNNING) return 0;
    return publish();
  }

  void forgetObjects() override { group_ = nullptr; }
  void reportLost(ErrorCode code) override { reply_(code, nullptr, nullptr, nullptr); }

  void serverStateChanged(AvahiClientState state) override {
    if (!group_) return;
    if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
      avahi_entry_group_reset(group_);
    } else if (state == AVAHI_CLIENT_S_RUNNING && avahi_entry_group_is_empty(group_)) {
      if (const ErrorCode code = publish(); code < 0) reply_(code, nullptr, nullptr, nullptr);
    }
  }

 private:
  static constexpr int kMaxRenames = 100;

  // Adds the service under the current name and commits; a name taken on this machine is renamed
  // the way DNS-SD's automatic renaming would.
  ErrorCode publish() {
    for (;;) {
      const int code = avahi_entry_group_add_service_strlst(
          group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
          type_.c_str(), domain_.c_str(), nullptr, port_, txt_);
      if (code == AVAHI_ERR_COLLISION && renames_ < kMaxRenames) {
        rename();
        continue;
      }
      if (code < 0) return code;
      return avahi_entry_group_commit(group_);
    }
  }

  void rename() {
    char* alternative = avahi_alternative_service_name(name_.c_str());
    name_ = fittedInstanceName(alternative);
    avahi_free(alternative);
    ++renames_;
  }

  static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<RegisterOperation*>(userdata);
    if (self->group_ != group) return;  // still inside avahi_entry_group_new
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->reply_(0, self->name_.c_str(), dotted(self->type_.c_str()).c_str(),
                     dotted(self->domain_.c_str()).c_str());
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        self->rename();
        avahi_entry_group_reset(group);
        if (const ErrorCode code = self->publish(); code < 0)
          self->reply_(code, nullptr, nullptr, nullptr);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->reply_(self->core_.lastError(), nullptr, nullptr, nullptr);
        break;
      default:
        break;
    }
  }

  std::string name_;
  std::string type_;
  std::string domain_;
  std::uint16_t port_;
  AvahiStringList* txt_;
  BonjourPlatform::RegisterReply reply_;
  AvahiEntryGroup* group_ = nullptr;
  int renames_ = 0;
};

class BrowseOperation final : public AvahiOperation {
 public:
  BrowseOperation(AvahiCore& core, BonjourPlatform::BrowseReply reply)
      : AvahiOperation(core), reply_(std::move(reply)) {}
  ~BrowseOperation() override {
    if (browser_) avahi_service_browser_free(browser_);
  }

  ErrorCode start(const std::string& type, const std::string& domain) {
    browser_ = avahi_service_browser_new(core_.client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                         undotted(type).c_str(), undotted(domain).c_str(),
                                         AvahiLookupFlags(0), &BrowseOperation::onEvent, this);
    return browser_ ? 0 : core_.lastError();
  }

  void forgetObjects() override { browser_ = nullptr; }
  void reportLost(ErrorCode code) override { reply_(0, 0, code, nullptr, nullptr, nullptr); }

 private:
  // Avahi reports a service once per interface and protocol; DNS-SD once per interface.
  using InstanceKey = std::tuple<AvahiIfIndex, std::string, std::string, std::string>;

  static void onEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type,
                      const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<BrowseOperation*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
      self->reply_(0, 0, self->core_.lastError(), nullptr, nullptr, nullptr);
      return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) return;
    if (!name || !type || !domain) return;
    const InstanceKey key{interface, name, type, domain};
    const unsigned bit = 1u << (protocol == AVAHI_PROTO_INET6 ? 1 : 0);
    auto it = self->instances_.find(key);
    const unsigned before = it == self->instances_.end() ? 0 : it->second;
    const unsigned after = event == AVAHI_BROWSER_NEW ? before | bit : before & ~bit;
    if (after != 0) {
      self->instances_[key] = after;
    } else if (it != self->instances_.end()) {
      self->instances_.erase(it);
    }
    const bool added = before == 0 && after != 0;
    const bool removed = before != 0 && after == 0;
    if (!added && !removed) return;
    self->reply_(added ? BonjourPlatform::kFlagAdd : 0, interfaceFromAvahi(interface), 0, name,
                 dotted(type).c_str(), dotted(domain).c_str());
  }

  BonjourPlatform::BrowseReply reply_;
  AvahiServiceBrowser* browser_ = nullptr;
  std::map<InstanceKey, unsigned> instances_;
};

// TXT data in DNS-SD wire form; Avahi keeps the items of a list in reverse and serializes them
// back.
Bytes serializedTXT(AvahiStringList* txt) {
  std::size_t size = 0;
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
    size += 1 + std::min<std::size_t>(avahi_string_list_get_size(item), 255);
  }
  if (size == 0) return {};
  Bytes out(size);
  out.resize(avahi_string_list_serialize(txt, out.data(), out.size()));
  if (out.size() > 0xFFFF) out.clear();
  return out;
}

class ResolveOperation final : public AvahiOperation {
 public:
  ResolveOperation(AvahiCore& core, std::uint32_t interfaceIndex,
                   BonjourPlatform::ResolveReply reply)
      : AvahiOperation(core), interfaceIndex_(interfaceIndex), reply_(std::move(reply)) {}
  ~ResolveOperation() override {
    if (resolver_) avahi_service_resolver_free(resolver_);
  }

  ErrorCode start(const std::string& name, const std::string& type, const std::string& domain) {
    resolver_ = avahi_service_resolver_new(
        core_.client(), interfaceToAvahi(interfaceIndex_), AVAHI_PROTO_UNSPEC, name.c_str(),
        undotted(type).c_str(), undotted(domain).c_str(), AVAHI_PROTO_UNSPEC,
        AVAHI_LOOKUP_NO_ADDRESS, &ResolveOperation::onEvent, this);
    return resolver_ ? 0 : core_.lastError();
  }

  void forgetObjects() override { resolver_ = nullptr; }
  void reportLost(ErrorCode code) override {
    reply_(interfaceIndex_, code, nullptr, 0, 0, nullptr);
  }

 private:
  static void onEvent(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol,
                      AvahiResolverEvent event, const char*, const char*, const char*,
                      const char* hostName, const AvahiAddress*, std::uint16_t port,
                      AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<ResolveOperation*>(userdata);
    const std::uint32_t index =
        interface < 0 ? self->interfaceIndex_ : interfaceFromAvahi(interface);
    if (event != AVAHI_RESOLVER_FOUND) {
      self->reply_(index, self->core_.lastError(), nullptr, 0, 0, nullptr);
      return;
    }
    const Bytes data = serializedTXT(txt);
    self->reply_(index, 0, hostName, port, static_cast<std::uint16_t>(data.size()),
                 data.empty() ? nullptr : data.data());
  }

  std::uint32_t interfaceIndex_;
  BonjourPlatform::ResolveReply reply_;
  AvahiServiceResolver* resolver_ = nullptr;
};

// Two host-name resolvers, IPv4 and IPv6, stand in for one DNS-SD address lookup: every answer is
// a reply, marked "more coming" while the other family is still pending; a failure ends the batch
// only when it is the last one to finish.
class AddressOperation final : public AvahiOperation {
 public:
  AddressOperation(AvahiCore& core, std::uint32_t interfaceIndex,
                   BonjourPlatform::AddressReply reply)
      : AvahiOperation(core), interfaceIndex_(interfaceIndex), reply_(std::move(reply)) {}
  ~AddressOperation() override { freeResolvers(); }

  ErrorCode start(const std::string& hostname) {
    for (int family = 0; family < 2; ++family) {
      resolvers_[family] = avahi_host_name_resolver_new(
          core_.client(), interfaceToAvahi(interfaceIndex_), AVAHI_PROTO_UNSPEC, hostname.c_str(),
          family == 0 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6, AvahiLookupFlags(0),
          &AddressOperation::onEvent, this);
      pending_[family] = resolvers_[family] != nullptr;
    }
    return pending_[0] || pending_[1] ? 0 : core_.lastError();
  }

  void forgetObjects() override { resolvers_[0] = resolvers_[1] = nullptr; }
  void reportLost(ErrorCode code) override {
    if (pending_[0] || pending_[1]) reply_(0, code, nullptr);
    pending_[0] = pending_[1] = false;
  }

 private:
  void freeResolvers() {
    for (auto*& resolver : resolvers_) {
      if (resolver) avahi_host_name_resolver_free(resolver);
      resolver = nullptr;
    }
  }

  static void onEvent(AvahiHostNameResolver* resolver, AvahiIfIndex, AvahiProtocol,
                      AvahiResolverEvent event, const char*, const AvahiAddress* address,
                      AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AddressOperation*>(userdata);
    const int family = resolver == self->resolvers_[0]   ? 0
                       : resolver == self->resolvers_[1] ? 1
                                                         : -1;
    if (family < 0 || !self->pending_[family]) return;  // one answer per family
    self->pending_[family] = false;
    const bool moreComing = self->pending_[1 - family];
    const std::uint32_t flags = moreComing ? BonjourPlatform::kFlagMoreComing : 0;
    if (event != AVAHI_RESOLVER_FOUND || !address) {
      if (!moreComing) self->reply_(0, self->core_.lastError(), nullptr);
      return;
    }
    sockaddr_storage storage{};
    if (address->proto == AVAHI_PROTO_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = address->data.ipv4.address;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      std::memcpy(&in6->sin6_addr, address->data.ipv6.address, sizeof in6->sin6_addr);
      // A link-local address is only usable together with its interface.
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) in6->sin6_scope_id = self->interfaceIndex_;
    }
    self->reply_(flags, 0, reinterpret_cast<const sockaddr*>(&storage));
  }

  std::uint32_t interfaceIndex_;
  BonjourPlatform::AddressReply reply_;
  AvahiHostNameResolver* resolvers_[2] = {nullptr, nullptr};
  bool pending_[2] = {false, false};
};

class AvahiBonjourPlatform final : public BonjourPlatform {
 public:
  explicit AvahiBonjourPlatform(std::string label)
      : core_(std::make_unique<AvahiCore>(std::move(label))) {}

  ~AvahiBonjourPlatform() override {
    // Released from a step on its own queue, the loop cannot be joined here: a helper thread
    // stops it once the step returns.
    if (core_->onQueue()) {
      std::thread([core = std::move(core_)] {}).detach();
    }
  }

  void post(std::function<void()> work) override { core_->post(std::move(work)); }

  StartResult registerService(const std::string& name, const std::string& type,
                              const std::string& domain, std::uint16_t port,
                              std::span<const std::uint8_t> txt, RegisterReply reply) override {
    if (const ErrorCode code = core_->ensureClient(); code != 0) return {code, nullptr};
    AvahiStringList* list = nullptr;
    if (!txt.empty() && avahi_string_list_parse(txt.data(), txt.size(), &list) < 0) {
      return {AVAHI_ERR_INVALID_RECORD, nullptr};
    }
    auto op = std::make_unique<RegisterOperation>(*core_, fittedInstanceName(name), type, domain,
                                                  port, list, std::move(reply));
    if (const ErrorCode code = op->start(); code < 0) return {code, nullptr};
    return {0, std::move(op)};
  }

  StartResult browse(const std::string& type, const std::string& domain,
                     BrowseReply reply) override {
    if (const ErrorCode code = core_->ensureClient(); code != 0) return {code, nullptr};
    auto op = std::make_unique<BrowseOperation>(*core_, std::move(reply));
    if (const ErrorCode code = op->start(type, domain); code < 0) return {code, nullptr};
    return {0, std::move(op)};
  }

  StartResult resolve(std::uint32_t interfaceIndex, const std::string& name,
                      const std::string& type, const std::string& domain,
                      ResolveReply reply) override {
    if (const ErrorCode code = core_->ensureClient(); code != 0) return {code, nullptr};
    auto op = std::make_unique<ResolveOperation>(*core_, interfaceIndex, std::move(reply));
    if (const ErrorCode code = op->start(name, type, domain); code < 0) return {code, nullptr};
    return {0, std::move(op)};
  }

  StartResult getAddrInfo(std::uint32_t interfaceIndex, const std::string& hostname,
                          AddressReply reply) override {
    if (const ErrorCode code = core_->ensureClient(); code != 0) return {code, nullptr};
    auto op = std::make_unique<AddressOperation>(*core_, interfaceIndex, std::move(reply));
    if (const ErrorCode code = op->start(hostname); code < 0) return {code, nullptr};
    return {0, std::move(op)};
  }

  std::string failureReason(ErrorCode code) const override {
    switch (code) {
      case AVAHI_ERR_NO_DAEMON:
        return "avahi-daemon is not running";
      case AVAHI_ERR_DISCONNECTED:
        return "the connection to avahi-daemon was lost";
      case AVAHI_ERR_COLLISION:
        return "another device on the network uses this computer's name";
      default:
        return std::string("avahi-daemon: ") + avahi_strerror(code);
    }
  }

 private:
  std::unique_ptr<AvahiCore> core_;
};

}  // namespace

std::shared_ptr<BonjourPlatform> makeBonjourPlatform(std::string label) {
  return std::make_shared<AvahiBonjourPlatform>(std::move(label));
}

}  // namespace norvane
