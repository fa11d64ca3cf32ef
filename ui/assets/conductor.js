// The UI's side of the conductor: its app interface over a websocket, and zome calls that the
// launcher signs with the agent's key.
//
// Every message on the socket is one MessagePack wire message per binary frame: a request
// {type: 'request', id, data: <bin>} is answered by {type: 'response', id, data: <bin or nil>}.
// The data of both is itself MessagePack: {type, data}.

import { encode, decode } from './msgpack.js';

// The fields of a signed zome call, in the order the launcher answers them.
export const SIGNED_FIELDS = [
  'cell_id', 'zome_name', 'fn_name', 'payload', 'cap_secret', 'provenance', 'signature', 'nonce', 'expires_at',
];

// How long a signed call stays valid.
const CALL_LIFETIME_MS = 5 * 60 * 1000;

export class AppInterface {
  static connect(port) {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket('ws://127.0.0.1:' + port);
      socket.binaryType = 'arraybuffer';
      socket.onopen = () => resolve(new AppInterface(socket));
      socket.onerror = () => reject(new Error('the app interface at port ' + port + ' cannot be reached'));
    });
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 0;
    this.pending = new Map();
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => {
      for (const { reject } of this.pending.values()) reject(new Error('the app interface closed'));
      this.pending.clear();
    };
  }

  receive(frame) {
    let message;
    try {
      message = decode(new Uint8Array(frame));
    } catch (e) {
      return;  // not a wire message: nothing waits for it
    }
    if (message === null || typeof message !== 'object' || message.type !== 'response') return;
    const waiting = this.pending.get(message.id);
    if (!waiting) return;
    this.pending.delete(message.id);
    if (!(message.data instanceof Uint8Array)) {
      waiting.reject(new Error('the conductor gave no answer'));
      return;
    }
    try {
      waiting.resolve(decode(message.data));
    } catch (e) {
      waiting.reject(e);
    }
  }

  // Sends {type, data} and resolves with the conductor's {type, data} answer.
  request(type, data) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.socket.send(encode({ type: 'request', id, data: encode({ type, data }) }));
    });
  }

  async appInfo(installedAppId) {
    const answer = await this.request('app_info', { installed_app_id: installedAppId });
    if (answer.type !== 'app_info') throw new Error(describeError(answer));
    return answer.data;
  }

  async callZome(signed) {
    const answer = await this.request('call_zome', toWire(signed));
    if (answer.type !== 'zome_called') throw new Error(describeError(answer));
    return answer.data;
  }

  close() {
    this.socket.close();
  }
}

function describeError(answer) {
  if (answer && answer.type === 'error' && answer.data) {
    return 'the conductor refused: ' + (answer.data.type ?? '') + ' ' + JSON.stringify(answer.data.data ?? null);
  }
  return 'unexpected answer ' + String(answer && answer.type);
}

// The first provisioned cell of the app, as [DNA hash, agent key].
export function firstCell(appInfo) {
  for (const cells of Object.values(appInfo.cell_info ?? {})) {
    for (const cell of cells) {
      if (cell && cell.provisioned) return cell.provisioned.cell_id;
    }
  }
  throw new Error('the app has no provisioned cell');
}

const bytes = (numbers) => Uint8Array.from(numbers);

// The signed call as the launcher answers it (byte fields as arrays of numbers), with its byte
// fields as binaries for the app interface; the field order stays.
function toWire(signed) {
  return {
    cell_id: [bytes(signed.cell_id[0]), bytes(signed.cell_id[1])],
    zome_name: signed.zome_name,
    fn_name: signed.fn_name,
    payload: bytes(signed.payload),
    cap_secret: signed.cap_secret === null ? null : bytes(signed.cap_secret),
    provenance: bytes(signed.provenance),
    signature: bytes(signed.signature),
    nonce: bytes(signed.nonce),
    expires_at: signed.expires_at,
  };
}

// An unsigned call of `fnName` in `zomeName` on `cellId` by its agent, for the launcher to sign:
// byte fields as arrays of numbers, no capability secret, a fresh nonce.
export function unsignedCall(cellId, zomeName, fnName, payload) {
  return {
    provenance: Array.from(cellId[1]),
    cell_id: [Array.from(cellId[0]), Array.from(cellId[1])],
    zome_name: zomeName,
    fn_name: fnName,
    payload: Array.from(encode(payload)),
    nonce: Array.from(crypto.getRandomValues(new Uint8Array(32))),
    expires_at: (Date.now() + CALL_LIFETIME_MS) * 1000,
  };
}
