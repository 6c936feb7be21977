// The soak's clients: one request at a time over HTTP/1.1 (a keep-alive
// connection of its own) or HTTP/2 with prior knowledge (a session of its
// own), able to leave in the middle; and a client that sends its request
// head one byte a second.
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

// Not a speed limit: only what stops a soak from waiting for ever on an
// answer that never comes (keelgard's own upstream time-out is seconds).
const NO_ANSWER_MS = 60_000;

// What one exchange gave: the status and content type of the answer head
// (null without a head), the body text, whether it ended properly, whether
// the client left on purpose, and the transport error otherwise.
function newResult() {
  return { status: null, contentType: null, body: '', complete: false, left: false, error: null };
}

// `leave`: { afterData: n } leaves once n pieces of body have arrived;
// { when: promise } leaves when the promise settles (before any answer).
function exchangeWith(start, leave) {
  return new Promise((resolve) => {
    const result = newResult();
    let finished = false;
    let dataCount = 0;
    let leaveNow = () => {};
    const timer = setTimeout(() => {
      result.error = `no answer within ${NO_ANSWER_MS / 1000} s`;
      leaveNow();
    }, NO_ANSWER_MS);
    const finish = () => {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      resolve(result);
    };
    const hooks = {
      head(status, contentType) {
        if (finished) return;
        result.status = status;
        result.contentType = contentType ?? null;
      },
      data(text) {
        if (finished) return;
        result.body += text;
        dataCount += 1;
        if (leave?.afterData && dataCount >= leave.afterData && !finished) {
          result.left = true;
          leaveNow();
        }
      },
      end(complete) {
        if (finished) return;
        result.complete = complete;
        finish();
      },
      error(err) {
        if (finished) return;
        if (!result.left && result.error === null) result.error = err.code ?? err.message;
        finish();
      },
    };
    leaveNow = start(hooks);
    leave?.when?.then(() => {
      if (finished) return;
      result.left = true;
      leaveNow();
    });
  });
}

export class Http1Client {
  constructor(port) {
    this.port = port;
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  }

  exchange({ headers, body }, leave) {
    return exchangeWith((hooks) => {
      const req = http.request({
        host: '127.0.0.1',
        port: this.port,
        method: 'POST',
        path: '/v1/chat/completions',
        headers: { ...headers, 'content-length': Buffer.byteLength(body) },
        agent: this.agent,
      });
      req.on('response', (res) => {
        hooks.head(res.statusCode, res.headers['content-type']);
        res.setEncoding('utf8');
        res.on('data', hooks.data);
        res.on('error', hooks.error);
        // A chunked body cut off before its last chunk is not complete.
        res.on('close', () => hooks.end(res.complete));
      });
      req.on('error', hooks.error);
      req.end(body);
      return () => {
        req.destroy();
        hooks.end(false);
      };
    }, leave);
  }

  close() {
    this.agent.destroy();
  }
}

export class Http2Client {
  constructor(port) {
    this.port = port;
    this.session = null;
  }

  currentSession() {
    if (!this.session || this.session.closed || this.session.destroyed) {
      this.session = http2.connect(`http://127.0.0.1:${this.port}`);
      this.session.on('error', () => {}); // each stream reports its own failure
    }
    return this.session;
  }

  // `leave.wholeSession` leaves by closing the connection rather than by
  // cancelling the one stream.
  exchange({ headers, body }, leave) {
    return exchangeWith((hooks) => {
      const session = this.currentSession();
      const stream = session.request({ ':method': 'POST', ':path': '/v1/chat/completions', ...headers });
      let ended = false;
      stream.on('response', (head) => hooks.head(head[':status'], head['content-type']));
      stream.setEncoding('utf8');
      stream.on('data', hooks.data);
      stream.on('end', () => {
        ended = true;
      });
      stream.on('error', hooks.error);
      // A stream that the server resets after its head is not complete.
      stream.on('close', () => hooks.end(ended && stream.rstCode === http2.constants.NGHTTP2_NO_ERROR));
      stream.end(body);
      return () => {
        if (leave?.wholeSession) session.destroy();
        else stream.close(http2.constants.NGHTTP2_CANCEL);
        hooks.end(false);
      };
    }, leave);
  }

  close() {
    this.session?.destroy();
  }
}

// Sends the request head one byte a second, then the body at once. Gives
// 'answered' with the status when an answer came (the request reached
// keelgard), 'cut_off' when keelgard closed the connection first, and
// 'stopped' when `stopSignal` fired before the request was complete.
export function slowExchange(port, { headers, body }, stopSignal) {
  const head =
    'POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n' +
    Object.entries({ ...headers, 'content-length': Buffer.byteLength(body) })
      .map(([name, value]) => `${name}: ${value}\r\n`)
      .join('') +
    '\r\n';
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    let sent = 0;
    let sentAll = false;
    let closed = false;
    const settle = (outcome) => {
      closed = true;
      socket.destroy();
      const status = /^HTTP\/1\.1 (\d{3})/.exec(received);
      resolve(status ? { outcome: 'answered', status: Number(status[1]) } : { outcome });
    };
    socket.setEncoding('latin1');
    socket.on('data', (text) => {
      received += text;
      // The answer is a small JSON body with a length: done once it is all in.
      const split = received.indexOf('\r\n\r\n');
      const length = /content-length: (\d+)/i.exec(received);
      if (split >= 0 && length && received.length >= split + 4 + Number(length[1])) settle('answered');
    });
    socket.on('error', () => {});
    socket.on('close', () => {
      if (!closed) settle(sentAll ? 'no_answer' : 'cut_off');
    });
    stopSignal.then(() => {
      if (!closed && !sentAll) settle('stopped');
      else if (!closed) setTimeout(() => !closed && settle('no_answer'), NO_ANSWER_MS).unref();
    });
    socket.on('connect', async () => {
      for (; sent < head.length; sent += 1) {
        if (closed) return;
        socket.write(head[sent]);
        await sleep(1000);
      }
      if (closed) return;
      sentAll = true;
      socket.write(body);
    });
  });
}
