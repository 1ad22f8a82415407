/*
 * Connects a signal pipe to the command loop. A reader thread takes each signal number from the
 * pipe and passes it to Deliver. Deliver either calls the cancel function of the newest
 * CommandScope or, when no scope is registered, parks the number in the slot that Poll empties.
 */
#include "cli/signals.h"

namespace kestrom::cli {

SignalHub::~SignalHub() {
  if (!subscribed_) return;
  pipe_.Close();  // ends the reader
  if (reader_.joinable()) reader_.join();
}

void SignalHub::Subscribe() {
  if (subscribed_) return;
  if (!pipe_.Open()) return;
  subscribed_ = true;
  reader_ = std::thread([this] { ReaderLoop(); });
}

void SignalHub::ReaderLoop() {
  for (int sig = pipe_.Next(); sig != 0; sig = pipe_.Next()) Deliver(sig);
}

void SignalHub::Deliver(int sig) {
  CancelFunc cancel;
  {
    MutexLock lock(mu_);
    if (targets_.empty()) {
      // Only the first waiting signal is kept; later ones are dropped until Poll empties the slot.
      if (!slot_) slot_ = sig;
      return;
    }
    cancel = targets_.back().cancel;
  }
  // The cancel function is called after mu_ is released, so a cancel that reaches back into the
  // hub does not wait on the lock held here.
  if (cancel) cancel();
}

std::optional<int> SignalHub::Poll() {
  MutexLock lock(mu_);
  std::optional<int> sig = slot_;
  slot_.reset();
  return sig;
}

SignalHub::CommandScope::CommandScope(SignalHub* hub, CancelFunc cancel) : hub_(hub) {
  if (hub_ == nullptr) return;
  MutexLock lock(hub_->mu_);
  id_ = hub_->next_id_++;
  hub_->targets_.push_back({id_, std::move(cancel)});
}

SignalHub::CommandScope::~CommandScope() {
  if (hub_ == nullptr) return;
  MutexLock lock(hub_->mu_);
  for (auto it = hub_->targets_.begin(); it != hub_->targets_.end(); ++it) {
    if (it->id == id_) {
      hub_->targets_.erase(it);
      break;
    }
  }
}

}  // namespace kestrom::cli
