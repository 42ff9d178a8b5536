// The actor toolkit: include this one header.
//
// Main-thread actors share one single-threaded executor and need no locks. An
// actor is any movable class with `handle` overloads, one per message type;
// each message declares its reply type (none means void). A handler returns
// the reply or an awaitable of it, and runs to completion before the next
// message is taken. Optional hooks: started, stopped, restarting (each void or
// awaitable<void>, taking Context<A>&).
//
//   struct Ping { using Reply = int; int n; };
//   struct Note { std::string text; };            // no reply
//   struct Rendered { int id; };                   // reported by background work
//
//   struct Counter {
//     int total = 0;
//     awaitable<int> handle(Ping p, Context<Counter>& ctx) {
//       co_return total += p.n;
//     }
//     void handle(Note n, Context<Counter>&) { log(n.text); }
//     void handle(Rendered r, Context<Counter>&) { ... }  // from ctx.spawn
//     void started(Context<Counter>& ctx) {          // optional hook
//       ctx.spawn(render_later());                    // awaitable<Rendered>
//     }
//   };
//
//   awaitable<void> demo(Executor ex) {
//     Addr<Counter> counter = start(ex, Counter{});
//     Ping ping{2};                                        // see "g++ 12" below
//     Result<Ping> r = co_await counter.send(ping);        // waits for room and reply
//     if (!r) log(r.error().text());                       // "Mailbox has closed"
//     (void)counter.do_send(Note{"hi"});                   // never waits
//
//     Recipient<Note> to = counter.recipient<Note>();      // any actor handling Note
//     std::set<WeakRecipient<Note>> subscribers{to.downgrade()};
//     for (auto& weak : subscribers)
//       if (auto strong = weak.upgrade()) (void)strong->do_send(Note{"news"});
//
//     Addr<Service> s = lookup<Service>(ex);               // created on first lookup
//     register_service(ex, supervise(ex, Worker{...}));    // restarted on ctx.stop()
//
//     SyncAddr<Store> store = start_on_thread([path] { return Store::open(path); });
//     auto rows = co_await store.send(LoadAll{});  // Rows Store::handle(LoadAll): no context
//   }
//
// A stream attached to an actor is background work fed through its own queue:
//   ctx.spawn(read_all(ctx.self_queue()));   // awaitable<void> read_all(SelfQueue<A> q):
//                                            //   while (co_await q.wait_idle()) q.push(Item{...});
// Every co_spawn completes with TerminateOnException{"what"} (never detached);
// fatal("text") ends the program on a state that cannot occur.
//
// g++ 12: a braced aggregate temporary with non-trivial members (a string, a
// vector) inside a co_await expression is miscompiled: it is copied bit by bit
// and freed twice. Write `Note n{"x"}; co_await a.send(std::move(n));`, never
// `co_await a.send(Note{"x"})`. Empty or trivial messages (LoadAll{}, Ping{2})
// and temporaries outside co_await (do_send) are not affected.
//
// Lifetime: an actor stops when it calls ctx.stop(), or when no Addr or
// Recipient of it is left and it is idle (nothing queued, no handler or
// background work running). Its mailbox then closes and its state is
// destroyed. Weak forms stop upgrading from then on.
#pragma once

#include "actor/addr.h"
#include "actor/blocking.h"
#include "actor/context.h"
#include "actor/fatal.h"
#include "actor/mailbox_error.h"
#include "actor/options.h"
#include "actor/pending.h"
#include "actor/recipient.h"
#include "actor/registry.h"
#include "actor/start.h"
#include "actor/sync_actor.h"
#include "actor/tokens.h"
