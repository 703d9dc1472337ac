#!/usr/bin/env python3
"""A local stand-in for the social service, over HTTPS on loopback.

Usage: social_fake.py --port P --cert srv.pem --key srv.key --log requests.jsonl

Prints "ready" on stdout once it listens. Every request under /v1/ is logged as one JSON line
(method, path, headers, body) before it is answered. Control routes live under /control/:
  POST /control/script   {"path": p, ...}      script the replies of one path (see Handler.scripted)
  POST /control/clear    {}                    drop every script
  POST /control/reset    {}                    back to the first state: no log, scripts, accounts or tokens
  POST /control/release  {"path": p}           let the held replies of a path go
  POST /control/clock    {"at": ms}            the service's clock stands at ms since the epoch (a
                                               whole number) until set again; {} lets it follow
                                               the machine's clock again, as it does at first
  POST /control/token    {"token": t}          accept a bearer token ({"email": e} too: a session
                                               of that registered address)
  POST /control/account  {"email": e, "name": n, "id": i}  register an address (id: its profile id,
                                               random when left out)
  POST /control/invite   {"invite": i}         accept an invite code for new addresses
  POST /control/mailbox  {"email": e}          {"code": the last code mailed there, or ""}
  POST /control/expire-codes {}                every code issued so far has expired
  POST /control/sync     {"email": e, key: value...}  replace parts of the account's sync data:
                         friends, devices, blocked, messages, performances, activities,
                         activeVisits, activePerformances, serverTime, profile (merged into it)
  POST /control/sync-data {"email": e}         {"data": the account's sync data, "profile": ...}
  POST /control/inbound  {"email": e, "count": n}  n new messages to the account from a stranger
  POST /control/claims   {"leaseExpiresAt": v, "permissionVersion": v}  what visit claims answer
                         (any JSON value; a key left out goes back to its default)

Friends: /v1/friends/request finds the account by friend code ("friend_unavailable" for an unknown
or own code, a blocked pair or an existing friendship); /v1/friends/change accepts (only the side
that was asked), removes, blocks, unblocks and sets this side's receiveText, desktop and
receiveActions; /v1/friends/activity-permission sets this side's receiveInvites, which the peer sees
as canInvite (canSend and canSendActions are the peer's receiveText and receiveActions). A sync
lists the friendships after the friends set through /control/sync, and the blocked ids likewise.
Devices: every signed-in token names its device (the deviceID and deviceName of its sign-in); a
sync lists the account's devices, and /v1/devices/revoke ends every token of one of them (401).
Claims: /v1/performances/claim grants an unfinished dance to its recipient and /v1/visits/claim an
unread message, each listed in activePerformances or activeVisits from then on; /v1/visits/displayed
records the notice (control: /control/displayed lists the message ids).

/v1/activities/<command> runs a shared dance between two accounts: invite (the client names the
id) gives "invited", accept "preparing", ready from both sides "scheduled" with startAt 1500 ms
after the service time, started and completed from both sides "completed"; cancel, decline and
failed end it. Every reply carries the record and serverTime. Delays and holds per command are
scripts on the command's path.

/v1/configuration/get and /put keep one configuration record per account: a new account has
none (record null); a write must name the current revision in expectedRevision (null for none)
or gets 409, and a stored write gets a fresh lower-case UUID revision.

/v1/sync answers the account's data; sends are applied once per clientID, and receipts set
deliveredAt, readAt or receivedAt (and startedAt, endedAt, result). Every logged request carries
"inFlight": how many requests under /v1/ the fake was handling when it arrived, itself included
(a request counts until its answer starts).

Accounts: an address that is not registered gets "registration_closed" unless its request carries
a valid invite, which registers it. Codes live 10 minutes; a session token is valid until it is
revoked (/v1/logout) or its account is deleted.
"""
import argparse
import json
import secrets
import uuid
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Routes the client calls; the two sign-in routes need no bearer token.
OPEN_ROUTES = {"/v1/auth/request", "/v1/auth/verify"}
AUTH_ROUTES = {
    "/v1/logout", "/v1/account/delete", "/v1/sync", "/v1/performances/claim",
    "/v1/messages/send", "/v1/messages/receipt", "/v1/performances/send", "/v1/performances/receipt",
    "/v1/profile", "/v1/friends/request", "/v1/friends/change", "/v1/friends/activity-permission",
    "/v1/devices/revoke", "/v1/visits/claim", "/v1/visits/displayed",
    "/v1/configuration/get", "/v1/configuration/put",
}
ACTIVITY_COMMANDS = {"invite", "accept", "ready", "started", "completed", "pulse", "cancel", "decline", "failed"}
GET_ROUTES = {"/v1/sync"}
ACTIVITY_LEAD = 1500  # ms from both sides ready to the common start of a dance


class Service:
    def __init__(self, log_path):
        self.lock = threading.RLock()
        self.log_file = open(log_path, "a", encoding="utf-8")
        self.scripts = {}
        self.tokens = set()
        self.stopping = threading.Event()
        self.released = {}          # path -> Event for held replies
        self.accounts = {}          # email -> profile
        self.invites = set()
        self.mailbox = {}           # email -> last code
        self.challenges = {}        # challengeID -> {"email", "code", "expiresAt"}
        self.sessions = {}          # token -> email
        self.sync = {}              # email -> sync data
        self.active = 0             # /v1/ requests being handled
        self.configurations = {}    # email -> configuration record
        self.friendships = {}       # frozenset of two profile ids -> {"status", "requestedBy", "version", "prefs"}
        self.blocks = set()         # (blocker id, blocked id)
        self.devices = {}           # token -> {"id", "name", "created", "expires"}
        self.claims = {}            # visit claim reply overrides
        self.displayed = []         # message ids of displayed notices
        self.held_clock = None      # ms the service's clock stands at; None: the machine's clock

    def now(self):
        """The service's clock in whole ms since the epoch."""
        with self.lock:
            return self.held_clock if self.held_clock is not None else int(time.time() * 1000)

    def data_for(self, email):
        data = self.sync.get(email)
        if data is None:
            data = {"friends": [], "devices": [], "blocked": [], "messages": [], "performances": [],
                    "activities": [], "activeVisits": [], "activePerformances": []}
            self.sync[email] = data
        return data

    def email_of_profile(self, profile_id):
        for email, profile in self.accounts.items():
            if profile["id"] == profile_id:
                return email
        return None

    def account_for(self, email, name=None, profile_id=None):
        profile = self.accounts.get(email)
        if profile is None:
            profile = {"id": profile_id or str(uuid.uuid4()), "petID": str(uuid.uuid4()),
                       "name": name or email.split("@")[0][:40] or "pet",
                       "friendCode": secrets.token_hex(8).upper(), "characterID": "vopa", "appearance": "default"}
            self.accounts[email] = profile
        return profile

    def friend_records(self, profile):
        """The account's friendships as its sync shows them."""
        records = []
        for pair, link in self.friendships.items():
            if profile["id"] not in pair:
                continue
            other_id = next(iter(pair - {profile["id"]}))
            other = self.accounts.get(self.email_of_profile(other_id))
            if other is None:
                continue
            mine, theirs = link["prefs"][profile["id"]], link["prefs"][other_id]
            records.append({"profile": other, "status": link["status"], "requestedBy": link["requestedBy"],
                            "version": link["version"], "receiveText": mine["receiveText"],
                            "desktop": mine["desktop"], "canSend": theirs["receiveText"],
                            "receiveActions": mine["receiveActions"], "canSendActions": theirs["receiveActions"],
                            "receiveInvites": mine["receiveInvites"], "canInvite": theirs["receiveInvites"]})
        return records

    def device_records(self, email):
        """The devices with a live session of the account, newest last, at most the 8 newest."""
        seen = {}
        for token, device in self.devices.items():
            if token in self.tokens and self.sessions.get(token) == email:
                seen[device["id"]] = device
        return sorted(seen.values(), key=lambda d: d["created"])[-8:]

    def log(self, entry):
        with self.lock:
            self.log_file.write(json.dumps(entry, ensure_ascii=False, separators=(",", ":")) + "\n")
            self.log_file.flush()

    def take_script(self, path):
        with self.lock:
            script = self.scripts.get(path)
            if script is None:
                return None
            times = script.get("times")
            if times is not None:
                if times <= 1:
                    del self.scripts[path]
                else:
                    script["times"] = times - 1
            return dict(script)


def known_route(method, path):
    if path in GET_ROUTES:
        return method == "GET"
    if path in OPEN_ROUTES or path in AUTH_ROUTES:
        return method == "POST"
    if path.startswith("/v1/activities/"):
        return method == "POST" and path[len("/v1/activities/"):] in ACTIVITY_COMMANDS
    return False


def padded_object(size):
    """A JSON object of exactly size bytes (at least 10)."""
    return b'{"pad":"' + b"x" * (size - 10) + b'"}'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    service = None

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.handle_request("GET")

    def do_POST(self):
        self.handle_request("POST")

    def handle_request(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        path = self.path.split("?", 1)[0]
        if path.startswith("/control/"):
            return self.control(path, raw)
        with self.service.lock:
            self.service.active += 1
            self.counted = True
            in_flight = self.service.active
        try:
            self.service.log({"method": method, "path": self.path, "headers": dict(self.headers.items()),
                              "body": raw.decode("utf-8", "replace"), "inFlight": in_flight,
                              "at": time.time()})
            script = self.service.take_script(path)
            if script is not None:
                script["_raw"] = raw
                script["_method"] = method
                script["path"] = path
                return self.scripted(script)
            return self.route(method, path, raw)
        finally:
            self.leave()

    def leave(self):
        if getattr(self, "counted", False):
            self.counted = False
            with self.service.lock:
                self.service.active -= 1

    # --- replies -------------------------------------------------------------------------------

    def send_bytes(self, status, data, content_type="application/json", headers=()):
        self.leave()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def send_json(self, status, obj, headers=()):
        self.send_bytes(status, json.dumps(obj, separators=(",", ":")).encode(), headers=headers)

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        return value[len("Bearer "):] if value.startswith("Bearer ") else ""

    def route(self, method, path, raw):
        if not known_route(method, path):
            return self.send_json(404, {"error": "not_found"})
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            return self.send_json(400, {"error": "invalid_input"})
        service = self.service
        now = service.now()
        with service.lock:
            if path == "/v1/auth/request":
                email = str(body.get("email", ""))
                if "@" not in email:
                    return self.send_json(400, {"error": "email"})
                if email not in service.accounts:
                    if body.get("invite") not in service.invites:
                        return self.send_json(403, {"error": "registration_closed"})
                    service.account_for(email)
                code = "%06d" % secrets.randbelow(1000000)
                challenge = str(uuid.uuid4())
                service.challenges[challenge] = {"email": email, "code": code, "expiresAt": now + 600000}
                service.mailbox[email] = code
                return self.send_json(200, {"version": 1, "challengeID": challenge, "expiresAt": now + 600000,
                                            "retryAfter": 60000})
            if path == "/v1/auth/verify":
                challenge = service.challenges.get(body.get("challengeID"))
                if not challenge or challenge["code"] != body.get("code") or challenge["expiresAt"] <= now:
                    return self.send_json(400, {"error": "invalid_code"})
                del service.challenges[body["challengeID"]]
                token = secrets.token_hex(32)
                service.tokens.add(token)
                service.sessions[token] = challenge["email"]
                if isinstance(body.get("deviceID"), str):
                    service.devices[token] = {"id": body["deviceID"], "name": str(body.get("deviceName") or "?")[:40],
                                              "created": now, "expires": now + 30 * 86400000}
                return self.send_json(200, {"version": 1, "token": token, "expiresAt": now + 30 * 86400000,
                                            "profile": service.accounts[challenge["email"]],
                                            "email": challenge["email"]})
            token = self.bearer()
            if token not in service.tokens:
                return self.send_json(401, {"error": "unauthorized"})
            if path == "/v1/logout":
                service.tokens.discard(token)
                service.sessions.pop(token, None)
                return self.send_json(200, {"ok": True})
            if path == "/v1/account/delete":
                if body.get("confirmation") != "DELETE":
                    return self.send_json(400, {"error": "invalid_input"})
                email = service.sessions.get(token)
                service.accounts.pop(email, None)
                for other in [t for t, e in service.sessions.items() if e == email]:
                    service.tokens.discard(other)
                    del service.sessions[other]
                service.tokens.discard(token)
                service.sync.pop(email, None)
                return self.send_json(200, {"ok": True})
            email = service.sessions.get(token)
            if email is not None and email in service.accounts:
                reply = self.account_route(path, body, email, now)
                if reply is None:
                    reply = self.activity_route(path, body, email, now)
                if reply is None:
                    reply = self.configuration_route(path, body, email)
                if reply is not None:
                    return self.send_json(*reply)
        return self.send_json(200, {"ok": True, "path": path})

    def account_route(self, path, body, email, now):
        """The sync data of a signed-in account and what changes it; None for other paths."""
        service = self.service
        profile = service.accounts[email]
        data = service.data_for(email)
        if path == "/v1/sync":
            reply = {"version": 1, "profile": dict(profile, **data.get("profile", {})),
                     "serverTime": data.get("serverTime", now)}
            for key in ("messages", "performances", "activities", "friends", "devices", "blocked",
                        "activeVisits", "activePerformances"):
                reply[key] = list(data[key])
            reply["friends"] += service.friend_records(profile)
            reply["devices"] += service.device_records(email)
            reply["blocked"] += [blocked for blocker, blocked in sorted(service.blocks) if blocker == profile["id"]]
            # The newest within the reply's caps, as the service keeps them.
            for key, cap in (("messages", 500), ("performances", 200), ("activities", 100)):
                reply[key] = reply[key][-cap:]
            return 200, reply
        if path == "/v1/profile":
            name = str(body.get("name", "")).strip()
            if not name or len(name) > 40:
                return 400, {"error": "invalid_input"}
            profile["name"] = name
            return 200, {"ok": True, "profile": profile}
        if path in ("/v1/friends/request", "/v1/friends/change", "/v1/friends/activity-permission"):
            return self.friend_route(path, body, profile, now)
        if path == "/v1/devices/revoke":
            tokens = [t for t, d in service.devices.items()
                      if d["id"] == body.get("deviceID") and service.sessions.get(t) == email]
            if not tokens:
                return 404, {"error": "not_found"}
            for revoked in tokens:
                service.tokens.discard(revoked)
                service.sessions.pop(revoked, None)
                service.devices.pop(revoked, None)
            return 200, {"ok": True}
        if path == "/v1/performances/claim":
            for record in data["performances"]:
                if record["id"] == body.get("performanceID") and record["recipientID"] == profile["id"]:
                    if record.get("result") is not None:
                        return 409, {"error": "not_authorized"}
                    if record["id"] not in data["activePerformances"]:
                        data["activePerformances"].append(record["id"])
                    return 200, {"version": 1, "performance": record}
            return 404, {"error": "not_found"}
        if path == "/v1/visits/claim":
            for record in data["messages"]:
                if record["id"] == body.get("messageID") and record["recipientID"] == profile["id"]:
                    if record.get("readAt") is not None:
                        return 409, {"error": "not_authorized"}
                    if record["id"] not in data["activeVisits"]:
                        data["activeVisits"].append(record["id"])
                    reply = {"version": 1, "message": record, "leaseExpiresAt": now + 60000, "permissionVersion": 1}
                    reply.update(service.claims)
                    return 200, reply
            return 404, {"error": "not_found"}
        if path == "/v1/visits/displayed":
            service.displayed.append(body.get("messageID"))
            return 200, {"ok": True}
        if path in ("/v1/messages/send", "/v1/performances/send"):
            kind = "messages" if path == "/v1/messages/send" else "performances"
            client_id = body.get("clientID")
            for record in data[kind]:
                if record.get("clientID") == client_id and record["senderID"] == profile["id"]:
                    return 200, {"ok": True, "record": record, "repeated": True}
            record = {"version": 1, "id": str(uuid.uuid4()), "clientID": client_id,
                      "senderID": profile["id"], "recipientID": body.get("recipientID"),
                      "senderPetID": profile["petID"], "senderName": profile["name"], "characterID": "vopa",
                      "appearance": profile["appearance"], "acceptedAt": now,
                      "displayExpiresAt": now + 30 * 86400000}
            if kind == "messages":
                record["conversationID"] = str(uuid.uuid5(uuid.NAMESPACE_URL, "|".join(
                    sorted([profile["id"], str(body.get("recipientID"))]))))
                record["body"] = body.get("body")
                if "replyTo" in body:
                    record["replyTo"] = body["replyTo"]
            else:
                record["action"] = "dance_pemri"
            data[kind].append(record)
            other = service.email_of_profile(body.get("recipientID"))
            if other is not None and other != email:
                service.data_for(other)[kind].append(dict(record))
            return 200, {"ok": True, "record": record}
        if path in ("/v1/messages/receipt", "/v1/performances/receipt"):
            kind = "messages" if path == "/v1/messages/receipt" else "performances"
            target = body.get("messageID") if kind == "messages" else body.get("performanceID")
            fields = {"received": {"deliveredAt": now}, "read": {"readAt": now}} if kind == "messages" else {
                "received": {"receivedAt": now}, "started": {"startedAt": now},
                "completed": {"endedAt": now, "result": "completed"}, "stopped": {"endedAt": now, "result": "stopped"},
                "failed": {"endedAt": now, "result": "failed"}}
            change = fields.get(body.get("kind"))
            if change is None:
                return 400, {"error": "invalid_input"}
            for record in data[kind]:
                if record["id"] == target and record["recipientID"] == profile["id"]:
                    for key, value in change.items():
                        if record.get(key) is None:
                            record[key] = value
                    active = data["activeVisits"] if kind == "messages" else data["activePerformances"]
                    if body.get("kind") in ("read", "completed", "stopped", "failed") and target in active:
                        active.remove(target)
                    return 200, {"ok": True}
            return 404, {"error": "not_found"}
        return None

    def friend_route(self, path, body, profile, now):
        service = self.service
        own = profile["id"]
        if path == "/v1/friends/request":
            code = body.get("friendCode")
            other = next((p for p in service.accounts.values() if p["friendCode"] == code), None)
            if (other is None or other["id"] == own or frozenset((own, other["id"])) in service.friendships
                    or (own, other["id"]) in service.blocks or (other["id"], own) in service.blocks):
                return 404, {"error": "friend_unavailable"}
            prefs = {"receiveText": True, "desktop": True, "receiveActions": True, "receiveInvites": False}
            service.friendships[frozenset((own, other["id"]))] = {
                "status": "pending", "requestedBy": own, "version": 1,
                "prefs": {own: dict(prefs), other["id"]: dict(prefs)}}
            return 200, {"ok": True}
        peer = body.get("peerID")
        pair = frozenset((own, peer))
        link = service.friendships.get(pair)
        action = body.get("action") if path == "/v1/friends/change" else "activity-permission"
        if action == "block":
            service.friendships.pop(pair, None)
            if service.email_of_profile(peer) is None:
                return 404, {"error": "not_found"}
            service.blocks.add((own, peer))
            return 200, {"ok": True}
        if action == "unblock":
            if (own, peer) not in service.blocks:
                return 404, {"error": "not_found"}
            service.blocks.discard((own, peer))
            return 200, {"ok": True}
        if link is None:
            return 409, {"error": "not_authorized"}
        if action == "remove":
            del service.friendships[pair]
            return 200, {"ok": True}
        if action == "accept":
            if link["status"] != "pending" or link["requestedBy"] == own:
                return 409, {"error": "not_authorized"}
            link["status"] = "accepted"
        elif link["status"] != "accepted":
            return 409, {"error": "not_authorized"}
        elif action == "permissions":
            if body.get("desktop") and not body.get("receiveText"):
                return 400, {"error": "invalid_input"}
            for key in ("receiveText", "desktop", "receiveActions"):
                link["prefs"][own][key] = bool(body.get(key))
        elif action == "activity-permission":
            link["prefs"][own]["receiveInvites"] = bool(body.get("enabled"))
        else:
            return 400, {"error": "invalid_input"}
        link["version"] += 1
        return 200, {"ok": True}

    def activity_route(self, path, body, email, now):
        """Shared dances between two accounts; None for other paths. Both accounts hold a copy of
        the record in their sync data; every reply carries the record and the service time."""
        if not path.startswith("/v1/activities/"):
            return None
        service = self.service
        command = path[len("/v1/activities/"):]
        profile = service.accounts[email]
        activity_id = body.get("activityID")
        if body.get("version") != 1 or not isinstance(activity_id, str):
            return 400, {"error": "invalid_input"}
        record = next((a for a in service.data_for(email)["activities"] if a["id"] == activity_id), None)
        if command == "invite":
            peer = service.email_of_profile(body.get("recipientID"))
            if record is not None or peer is None or peer == email or body.get("action") != "dance_pemri":
                return 400, {"error": "invalid_input"}
            record = {"version": 1, "id": activity_id, "initiator": dict(profile),
                      "recipient": dict(service.accounts[peer]), "action": "dance_pemri", "durationMS": 12375,
                      "status": "invited", "revision": 1, "createdAt": now, "expiresAt": now + 600000,
                      "localDevice": True}
            for side in ("initiator", "recipient"):
                for flag in ("Ready", "Started", "Done"):
                    record[side + flag] = False
        elif record is None:
            return 404, {"error": "not_found"}
        else:
            side = "initiator" if record["initiator"]["id"] == profile["id"] else "recipient"
            live = record["status"] in ("invited", "preparing", "scheduled")
            if command == "pulse" or not live:
                pass
            elif command == "accept" and side == "recipient" and record["status"] == "invited":
                record["status"] = "preparing"
            elif command == "ready" and record["status"] in ("preparing", "scheduled"):
                record[side + "Ready"] = True
                if record["initiatorReady"] and record["recipientReady"] and record["status"] == "preparing":
                    # Both sides start together a little after now, by the service's clock.
                    record["status"] = "scheduled"
                    record["startAt"] = now + ACTIVITY_LEAD
            elif command == "started" and record["status"] == "scheduled":
                record[side + "Started"] = True
            elif command == "completed" and record["status"] == "scheduled":
                record[side + "Done"] = True
                if record["initiatorDone"] and record["recipientDone"]:
                    record["status"] = "completed"
            elif command in ("cancel", "decline", "failed"):
                record["status"] = {"cancel": "cancelled", "decline": "declined", "failed": "failed"}[command]
            else:
                return 409, {"error": "activity_state"}
            if command != "pulse" and live:
                record["revision"] += 1
        for account in (record["initiator"]["id"], record["recipient"]["id"]):
            listed = service.data_for(service.email_of_profile(account))["activities"]
            for i, entry in enumerate(listed):
                if entry["id"] == activity_id:
                    listed[i] = dict(record)
                    break
            else:
                listed.append(dict(record))
        return 200, {"version": 1, "activity": record, "serverTime": now}

    def configuration_route(self, path, body, email):
        """The account's one configuration record; a write must name the revision it replaces."""
        service = self.service
        record = service.configurations.get(email)
        if path == "/v1/configuration/get":
            if body.get("product") != "pet-tamsel":
                return 400, {"error": "invalid_input"}
            return 200, {"version": 1, "record": record}
        if path == "/v1/configuration/put":
            if (body.get("product") != "pet-tamsel" or body.get("schemaVersion") != 1
                    or "expectedRevision" not in body or not isinstance(body.get("configuration"), dict)):
                return 400, {"error": "invalid_input"}
            if body["expectedRevision"] != (record["revision"] if record else None):
                return 409, {"error": "revision_conflict"}
            record = {"schemaVersion": 1, "revision": str(uuid.uuid4()), "configuration": body["configuration"]}
            service.configurations[email] = record
            return 200, {"version": 1, "record": record}
        return None

    def scripted(self, script):
        """Keys: delay (s, before anything), noAnswer, status, body (JSON value) or raw (text),
        size (a JSON object of exactly that many bytes), html, redirect (Location),
        setCookie (header value), closeMidBody, trickle (send one byte per second). With serve,
        the reply after the delay is the service's own; a hold with nothing else is answered so too."""
        if script.get("hold"):
            with self.service.lock:
                event = self.service.released.setdefault(script["path"], threading.Event())
            while not event.wait(0.1):
                if self.service.stopping.is_set():
                    return
            # A held request is then answered as the service would, or as the rest of the script says.
            rest = {k: v for k, v in script.items() if k not in ("hold", "path", "times", "_raw", "_method")}
            if not rest:
                return self.route(script["_method"], script["path"], script.get("_raw", b""))
            script = rest
        if script.get("delay"):
            if self.service.stopping.wait(script["delay"]):
                return
            if script.get("serve"):
                return self.route(script["_method"], script["path"], script.get("_raw", b""))
        if script.get("noAnswer"):
            self.service.stopping.wait(3600)
            self.close_connection = True
            return
        status = int(script.get("status", 200))
        headers = []
        if script.get("setCookie"):
            headers.append(("Set-Cookie", script["setCookie"]))
        content_type = "application/json"
        if "size" in script:
            data = padded_object(int(script["size"]))
        elif script.get("html"):
            data = b"<!DOCTYPE html><html><body><h1>Bad Gateway</h1></body></html>"
            content_type = "text/html"
        elif "raw" in script:
            data = script["raw"].encode()
        elif "body" in script:
            data = json.dumps(script["body"], separators=(",", ":")).encode()
        else:
            data = b'{"ok":true}'
        if script.get("redirect"):
            status = 302
            headers.append(("Location", script["redirect"]))
        if script.get("closeMidBody"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data) * 2))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if script.get("trickle"):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                if self.service.stopping.wait(1.0):
                    return
            return
        self.send_bytes(status, data, content_type, headers)

    # --- control -------------------------------------------------------------------------------

    def control(self, path, raw):
        try:
            request = json.loads(raw or b"{}")
        except ValueError:
            return self.send_json(400, {"error": "bad_control"})
        if path == "/control/script":
            with self.service.lock:
                self.service.scripts[request["path"]] = request
        elif path == "/control/clear":
            with self.service.lock:
                self.service.scripts.clear()
                for event in self.service.released.values():
                    event.set()
                self.service.released.clear()
        elif path == "/control/token":
            with self.service.lock:
                self.service.tokens.add(request["token"])
                if request.get("email") in self.service.accounts:
                    self.service.sessions[request["token"]] = request["email"]
        elif path == "/control/reset":
            with self.service.lock:
                self.service.log_file.truncate(0)
                self.service.log_file.seek(0)
                self.service.scripts.clear()
                for event in self.service.released.values():
                    event.set()
                for table in (self.service.released, self.service.accounts, self.service.mailbox,
                              self.service.challenges, self.service.sessions, self.service.sync,
                              self.service.configurations, self.service.friendships, self.service.devices,
                              self.service.claims):
                    table.clear()
                self.service.blocks.clear()
                del self.service.displayed[:]
                self.service.tokens.clear()
                self.service.invites.clear()
                self.service.held_clock = None
        elif path == "/control/release":
            with self.service.lock:
                self.service.released.pop(request["path"], threading.Event()).set()
        elif path == "/control/clock":
            with self.service.lock:
                self.service.held_clock = None if request.get("at") is None else int(request["at"])
        elif path == "/control/account":
            with self.service.lock:
                profile = self.service.account_for(request["email"], request.get("name"), request.get("id"))
                return self.send_json(200, {"ok": True, "profile": profile})
        elif path == "/control/sync":
            with self.service.lock:
                data = self.service.data_for(request["email"])
                for key, value in request.items():
                    if key != "email":
                        data[key] = value
        elif path == "/control/sync-data":
            with self.service.lock:
                return self.send_json(200, {"ok": True, "data": self.service.data_for(request["email"]),
                                            "profile": self.service.accounts.get(request["email"])})
        elif path == "/control/inbound":
            with self.service.lock:
                email = request["email"]
                profile = self.service.account_for(email)
                data = self.service.data_for(email)
                now = self.service.now()
                sender = str(uuid.uuid4())
                for i in range(int(request.get("count", 1))):
                    data["messages"].append({
                        "version": 1, "id": str(uuid.uuid4()), "clientID": str(uuid.uuid4()),
                        "conversationID": str(uuid.uuid5(uuid.NAMESPACE_URL, sender + "|" + profile["id"])),
                        "senderID": sender, "recipientID": profile["id"], "senderPetID": str(uuid.uuid4()),
                        "senderName": "来信 %d" % (i + 1), "characterID": "vopa", "appearance": "default",
                        "body": "你好 %d" % (i + 1), "acceptedAt": now, "displayExpiresAt": now + 30 * 86400000})
        elif path == "/control/claims":
            with self.service.lock:
                self.service.claims = {k: v for k, v in request.items()
                                       if k in ("leaseExpiresAt", "permissionVersion")}
        elif path == "/control/displayed":
            with self.service.lock:
                return self.send_json(200, {"ok": True, "ids": list(self.service.displayed)})
        elif path == "/control/invite":
            with self.service.lock:
                self.service.invites.add(request["invite"])
        elif path == "/control/mailbox":
            with self.service.lock:
                return self.send_json(200, {"ok": True, "code": self.service.mailbox.get(request["email"], "")})
        elif path == "/control/expire-codes":
            with self.service.lock:
                for challenge in self.service.challenges.values():
                    challenge["expiresAt"] = 0
        else:
            return self.send_json(404, {"error": "not_found"})
        return self.send_json(200, {"ok": True})


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context):
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        # The handshake runs on the handler's thread, so a client that never completes one
        # does not hold up the others.
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            request.do_handshake()
            request.settimeout(None)
        except (OSError, ssl.SSLError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    Handler.service = Service(args.log)
    server = Server(("127.0.0.1", args.port), context)
    print("ready", flush=True)
    try:
        server.serve_forever()
    finally:
        Handler.service.stopping.set()


if __name__ == "__main__":
    sys.exit(main())
