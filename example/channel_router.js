'use strict';
// The server's traffic on every channel of a session reaches the callbacks given to
// connect, keyed by channel id. A ChannelRouter hands each event to the handler of its
// channel, with the two cases a program must plan for:
//  - a channel's events can arrive before the program knows its id (data may come as
//    soon as the server has opened the channel, before activate() or id() resolves):
//    events for an id nobody has claimed yet are kept, and replayed in order on claim;
//  - when the connection is lost, open channels get no close event: the disconnect
//    callback is the session's last event, so every handler still open hears lost().
// Used by the other examples; copy it as a starting point.

class ChannelRouter {
  constructor() {
    this.handlers = new Map(); // channel id -> handler
    this.early = new Map(); // channel id -> events that came before the handler
    this.ended = null; // set once the session has ended: { error }
    // Resolves with the disconnect callback's error (null for an orderly end).
    this.disconnected = new Promise((resolve) => (this.resolveDisconnected = resolve));
  }

  // The five channel callbacks of connect, in connect's order (arguments 11 to 15):
  // data, extended data, end of file, close, disconnect.
  callbacks() {
    return [
      (err, id, bytes) => this.dispatch(id, 'data', bytes),
      (err, id, code, bytes) => this.dispatch(id, 'extendedData', code, bytes),
      (err, id) => this.dispatch(id, 'eof'),
      (err, id) => this.dispatch(id, 'close'),
      (err, error) => this.lose(error),
    ];
  }

  // handler: { data(bytes), extendedData(code, bytes), eof(), close(), lost(error) },
  // each optional. Replays what came early; lost() at once if the session has ended.
  // Claim every channel you open, also one whose traffic you do not want (an SFTP
  // channel, say, with {}): the events of an unclaimed id are kept until the end.
  claim(id, handler) {
    this.handlers.set(id, handler);
    const early = this.early.get(id) || [];
    this.early.delete(id);
    for (const [kind, ...args] of early) this.deliver(id, handler, kind, args);
    if (this.ended && this.handlers.get(id) === handler) {
      this.handlers.delete(id);
      handler.lost?.(this.ended.error);
    }
  }

  dispatch(id, kind, ...args) {
    const handler = this.handlers.get(id);
    if (handler) return this.deliver(id, handler, kind, args);
    if (!this.early.has(id)) this.early.set(id, []);
    this.early.get(id).push([kind, ...args]);
  }

  deliver(id, handler, kind, args) {
    if (kind === 'close') this.handlers.delete(id); // the channel's last event
    handler[kind]?.(...args);
  }

  // The session has ended (error: null for an orderly end, else an Error).
  lose(error) {
    this.ended = { error };
    this.early.clear();
    this.resolveDisconnected(error);
    const open = [...this.handlers.values()];
    this.handlers.clear();
    for (const handler of open) handler.lost?.(error);
  }
}

module.exports = { ChannelRouter };
