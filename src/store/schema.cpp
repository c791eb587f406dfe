// The schema script: every table, index, seed and trigger the store keeps,
// each in its "IF NOT EXISTS" or insert-or-ignore form, so that running it on
// an existing database adds only what is missing. A change to an existing
// table needs a migration of its own (see open.cpp).
#include "store/schema.h"

namespace cardora::store {

// Builds the script on the first call and returns the same string from then on; C++ makes that
// first initialisation thread-safe. An index or trigger must come after its table, and the
// replay_storage_totals seed after hand_replay_records, which it counts. A REFERENCES clause is
// free of this rule, because SQLite looks up the parent only when rows change, so accounts and
// sessions may be named above their own CREATE TABLE. IF NOT EXISTS compares names alone: an index
// or trigger edited under its old name stays unchanged in an existing database.
const std::string& SchemaScript() {
  // Partial unique indexes limit usdc_withdrawals: an account has at most one queued, prepared or
  // signed row, and a treasury and signer pair at most one prepared or signed row, while rows of
  // other accounts wait as queued. The default nonce -1 is outside the nonce index, so unprepared
  // rows do not collide. SQLite treats NULLs as distinct, so rows without an account need
  // usdc_withdrawal_club_key to keep request_key unique. A new pending state must join these WHERE
  // lists. The rtrim of 'Z' in index expressions keeps time order: '.' sorts before 'Z', so
  // 18:00:00Z would otherwise sort after 18:00:00.5Z.
  static const std::string script = R"sql(
CREATE TABLE IF NOT EXISTS service_counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL CHECK(typeof(value)='integer' AND value>=0)
);

CREATE TABLE IF NOT EXISTS session_jurisdiction_consents (
  token_hash TEXT PRIMARY KEY REFERENCES sessions(token_hash) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  version TEXT NOT NULL,
  accepted_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS account_location_declarations (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  country TEXT NOT NULL,
  consent_version TEXT NOT NULL,
  consent_text TEXT NOT NULL,
  accepted_at TEXT NOT NULL,
  registration_ip TEXT NOT NULL,
  detected_country TEXT NOT NULL,
  database_build INTEGER NOT NULL,
  lookup_status TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS signup_jurisdiction_policies (
  version TEXT PRIMARY KEY,
  consent_text TEXT NOT NULL,
  countries TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS account_signup_agreements (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  policy_version TEXT NOT NULL REFERENCES signup_jurisdiction_policies(version),
  accepted_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS account_location_checks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  event TEXT NOT NULL,
  ip TEXT NOT NULL,
  country TEXT NOT NULL,
  baseline_country TEXT NOT NULL,
  reason TEXT NOT NULL,
  database_build INTEGER NOT NULL,
  day TEXT NOT NULL,
  first_seen TEXT NOT NULL,
  last_seen TEXT NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 1,
  UNIQUE(account_id, event, ip, country, baseline_country, reason, day)
);
CREATE INDEX IF NOT EXISTS location_checks_age ON account_location_checks(last_seen);

CREATE TABLE IF NOT EXISTS sng_records (
  id TEXT PRIMARY KEY,
  game TEXT NOT NULL,
  status TEXT NOT NULL,
  revision INTEGER NOT NULL,
  data TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sng_records_status ON sng_records(status);
-- The administrator's tournament list reads its pages in this order: the
-- start, else the scheduled start, else the creation time, newest first
-- (the same expression as the list's ORDER BY, so that it is used).
-- A document that is not JSON sorts as having no time instead of failing
-- every write of it.
CREATE INDEX IF NOT EXISTS sng_records_admin_order ON sng_records(rtrim(coalesce(CASE WHEN json_valid(data) THEN coalesce(
    nullif(nullif(json_extract(data, '$.startsAt'), ''), '0001-01-01T00:00:00Z'),
    nullif(nullif(json_extract(data, '$.scheduledAt'), ''), '0001-01-01T00:00:00Z'),
    json_extract(data, '$.createdAt')) END, ''), 'Z') DESC, id DESC);

CREATE TABLE IF NOT EXISTS weekly_tournament_cancellations (
  tournament_id TEXT PRIMARY KEY,
  cancelled_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS tournament_numbers (
  number INTEGER PRIMARY KEY AUTOINCREMENT,
  tournament_id TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS tournament_hand_tables (
  table_id TEXT PRIMARY KEY,
  tournament_id TEXT NOT NULL REFERENCES tournament_numbers(tournament_id),
  name TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS tournament_hand_tables_tournament ON tournament_hand_tables(tournament_id, table_id);

CREATE TABLE IF NOT EXISTS sng_money (
  id INTEGER PRIMARY KEY,
  tournament_id TEXT NOT NULL REFERENCES sng_records(id),
  account_id TEXT NOT NULL,
  amount INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sng_money_tournament ON sng_money(tournament_id);

CREATE TABLE IF NOT EXISTS sng_registrations (
  tournament_id TEXT NOT NULL REFERENCES sng_records(id),
  account_id TEXT NOT NULL REFERENCES accounts(id),
  name TEXT NOT NULL,
  entry INTEGER NOT NULL,
  fee INTEGER NOT NULL,
  active INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (tournament_id, account_id)
);
CREATE INDEX IF NOT EXISTS sng_registrations_account ON sng_registrations(account_id, active, tournament_id);

-- The older whole-chip prototype of the real-money ledger; not converted into
-- USDC and neither read nor written: real money lives in usdc_ledger.
CREATE TABLE IF NOT EXISTS real_money_ledger (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  amount INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(account_id, kind, ref)
);

CREATE TABLE IF NOT EXISTS usdc_ledger (
  id INTEGER PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  available_delta INTEGER NOT NULL,
  committed_delta INTEGER NOT NULL,
  reserved_delta INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(account_id, kind, ref)
);
CREATE INDEX IF NOT EXISTS usdc_ledger_account ON usdc_ledger(account_id, id);
-- Covers the bucket sums: an account's re-sum, and the audit's per-account
-- totals, read the index alone instead of every scattered row.
CREATE INDEX IF NOT EXISTS usdc_ledger_buckets
  ON usdc_ledger(account_id, available_delta, committed_delta, reserved_delta);

CREATE TABLE IF NOT EXISTS usdc_withdrawals (
  id TEXT PRIMARY KEY,
  account_id TEXT REFERENCES accounts(id),
  request_key TEXT NOT NULL,
  treasury TEXT NOT NULL,
  signer TEXT NOT NULL,
  recipient TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(amount>0),
  state TEXT NOT NULL DEFAULT 'queued',
  nonce INTEGER NOT NULL DEFAULT -1,
  deadline INTEGER NOT NULL DEFAULT 0,
  unsigned_tx TEXT NOT NULL DEFAULT '',
  raw_tx TEXT NOT NULL DEFAULT '',
  tx_hash TEXT NOT NULL DEFAULT '',
  final_block INTEGER NOT NULL DEFAULT 0,
  final_hash TEXT NOT NULL DEFAULT '',
  last_error TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE(account_id, request_key)
);
CREATE UNIQUE INDEX IF NOT EXISTS usdc_withdrawal_account_pending ON usdc_withdrawals(account_id)
  WHERE state IN ('queued','prepared','signed');
CREATE UNIQUE INDEX IF NOT EXISTS usdc_withdrawal_signer_pending ON usdc_withdrawals(treasury, signer)
  WHERE state IN ('prepared','signed');
CREATE UNIQUE INDEX IF NOT EXISTS usdc_withdrawal_nonce ON usdc_withdrawals(treasury, signer, nonce)
  WHERE nonce>=0;
CREATE UNIQUE INDEX IF NOT EXISTS usdc_withdrawal_club_key ON usdc_withdrawals(treasury, request_key)
  WHERE account_id IS NULL;
CREATE INDEX IF NOT EXISTS usdc_withdrawals_recent
  ON usdc_withdrawals(treasury, state, rtrim(updated_at,'Z') DESC, id DESC);

CREATE TABLE IF NOT EXISTS treasury_club_ledger (
  id INTEGER PRIMARY KEY,
  treasury TEXT NOT NULL,
  available_delta INTEGER NOT NULL,
  committed_delta INTEGER NOT NULL,
  reserved_delta INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  actor TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(treasury, ref)
);

CREATE TABLE IF NOT EXISTS treasury_club_receipts (
  treasury TEXT NOT NULL,
  tx_hash TEXT NOT NULL,
  block_number INTEGER NOT NULL,
  amount INTEGER NOT NULL,
  payer TEXT NOT NULL,
  PRIMARY KEY (treasury, tx_hash)
);

CREATE TABLE IF NOT EXISTS bot_transfer_recipients (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  player_id TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS club_transfers (
  sender TEXT NOT NULL REFERENCES accounts(id),
  request_id TEXT NOT NULL,
  recipient TEXT NOT NULL,
  treasury TEXT NOT NULL,
  amount INTEGER NOT NULL CHECK(amount>0),
  created_at TEXT NOT NULL,
  PRIMARY KEY (sender, request_id)
);

CREATE TABLE IF NOT EXISTS usdc_payout_gas_budget (
  day TEXT NOT NULL,
  signer TEXT NOT NULL,
  maximum_wei INTEGER NOT NULL,
  PRIMARY KEY (day, signer)
);

CREATE TABLE IF NOT EXISTS usdc_deposit_references (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  reference TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS usdc_deposit_links (
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  expires_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS usdc_deposit_links_account ON usdc_deposit_links(account_id, expires_at);

CREATE TABLE IF NOT EXISTS usdc_deposit_scans (
  chain_id INTEGER NOT NULL,
  treasury TEXT NOT NULL,
  start_block INTEGER NOT NULL,
  next_block INTEGER NOT NULL,
  previous_hash TEXT NOT NULL,
  PRIMARY KEY (chain_id, treasury)
);

CREATE TABLE IF NOT EXISTS usdc_deposits (
  chain_id INTEGER NOT NULL,
  treasury TEXT NOT NULL,
  transaction_hash TEXT NOT NULL,
  log_index INTEGER NOT NULL,
  block_number INTEGER NOT NULL,
  block_hash TEXT NOT NULL,
  reference TEXT NOT NULL,
  payer TEXT NOT NULL,
  amount_units TEXT NOT NULL,
  account_id TEXT REFERENCES accounts(id),
  status TEXT NOT NULL,
  recorded_at TEXT NOT NULL,
  PRIMARY KEY (chain_id, treasury, transaction_hash, log_index)
);
CREATE INDEX IF NOT EXISTS usdc_deposits_account ON usdc_deposits(account_id, block_number);
CREATE INDEX IF NOT EXISTS usdc_deposits_recent
  ON usdc_deposits(treasury, rtrim(recorded_at,'Z') DESC, transaction_hash DESC, log_index DESC);

CREATE TABLE IF NOT EXISTS chip_transfers (
  sender TEXT NOT NULL REFERENCES accounts(id),
  request_id TEXT NOT NULL,
  recipient TEXT NOT NULL REFERENCES accounts(id),
  currency TEXT NOT NULL,
  amount INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (sender, request_id)
);

CREATE TABLE IF NOT EXISTS admin_actions (
  request_id TEXT PRIMARY KEY,
  actor TEXT NOT NULL,
  action TEXT NOT NULL,
  target TEXT NOT NULL,
  request_json TEXT NOT NULL,
  details TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS admin_actions_target_action ON admin_actions(target, action);

CREATE TABLE IF NOT EXISTS player_notes (
  owner_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  player_id TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (owner_id, player_id)
);

CREATE TABLE IF NOT EXISTS accounts (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  salt TEXT NOT NULL,
  hash TEXT NOT NULL,
  iterations INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS accounts_name ON accounts(name COLLATE NOCASE);
CREATE UNIQUE INDEX IF NOT EXISTS accounts_email ON accounts(email COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS account_personal_names (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  first_name TEXT NOT NULL,
  last_name TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS account_birth_dates (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  date_of_birth TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS ledger (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  amount INTEGER NOT NULL,
  kind TEXT NOT NULL,
  ref TEXT NOT NULL,
  created_at TEXT NOT NULL,
  UNIQUE(account_id, kind, ref)
);
CREATE INDEX IF NOT EXISTS ledger_account ON ledger(account_id, id);
-- Covers the balance: the sum of an account's amounts reads the index alone.
CREATE INDEX IF NOT EXISTS ledger_balance ON ledger(account_id, amount);

CREATE TABLE IF NOT EXISTS play_chip_grants (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  claimed_at_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS ledger_tables (
  ledger_id INTEGER PRIMARY KEY REFERENCES ledger(id),
  table_name TEXT NOT NULL,
  stakes TEXT NOT NULL
);

-- The tables below that get rows with every hand saved and are keyed by text
-- keep their rows in the primary key's own b-tree (WITHOUT ROWID): a rowid
-- table keeps the key in a second b-tree, one more page written per hand.
-- Not hand_players: its key's account_id follows seat, and SQLite 3.40's
-- integrity_check reports such a table's seat as NULL when it is not.
CREATE TABLE IF NOT EXISTS hands (
  id TEXT PRIMARY KEY,
  table_id TEXT NOT NULL,
  number INTEGER NOT NULL,
  variant_id TEXT NOT NULL,
  button INTEGER NOT NULL,
  seats TEXT NOT NULL,
  pot INTEGER NOT NULL,
  events TEXT NOT NULL,
  settled_at TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS hands_table ON hands(table_id, number);
-- Newest-first reads of a player's hands (HandsFor) scan this index.
CREATE INDEX IF NOT EXISTS hands_settled ON hands(settled_at, id);

CREATE TABLE IF NOT EXISTS hand_players (
  hand_id TEXT NOT NULL REFERENCES hands(id),
  seat INTEGER NOT NULL,
  account_id TEXT NOT NULL,
  PRIMARY KEY (hand_id, account_id)
);
CREATE INDEX IF NOT EXISTS hand_players_account ON hand_players(account_id, hand_id);

CREATE TABLE IF NOT EXISTS hand_id_counter (
  singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
  next_id INTEGER NOT NULL
);
INSERT OR IGNORE INTO hand_id_counter(singleton, next_id) VALUES (1, 10000000000);

CREATE TABLE IF NOT EXISTS hand_history_records (
  sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  hand_id TEXT NOT NULL UNIQUE REFERENCES hands(id),
  table_id TEXT NOT NULL,
  table_name TEXT NOT NULL,
  table_game TEXT NOT NULL,
  file_stakes TEXT NOT NULL,
  started_at TEXT NOT NULL,
  ended_at TEXT NOT NULL,
  record_json TEXT NOT NULL,
  text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS hand_history_table ON hand_history_records(table_id, sequence);

CREATE TABLE IF NOT EXISTS play_hand_retention (
  hand_id TEXT PRIMARY KEY REFERENCES hand_history_records(hand_id),
  ended_at TEXT NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS play_hand_retention_age ON play_hand_retention(ended_at, hand_id);

CREATE TABLE IF NOT EXISTS hand_history_seats (
  hand_id TEXT NOT NULL REFERENCES hand_history_records(hand_id),
  seat INTEGER NOT NULL,
  player_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  name TEXT NOT NULL,
  bot INTEGER NOT NULL,
  played INTEGER NOT NULL,
  starting_stack INTEGER NOT NULL,
  ending_stack INTEGER NOT NULL,
  net INTEGER NOT NULL,
  PRIMARY KEY (hand_id, seat)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS hand_history_account ON hand_history_seats(account_id, hand_id);
CREATE INDEX IF NOT EXISTS hand_history_player ON hand_history_seats(player_id, hand_id);

CREATE TABLE IF NOT EXISTS hand_rake (
  hand_id TEXT PRIMARY KEY REFERENCES hand_history_records(hand_id),
  amount INTEGER NOT NULL CHECK(amount >= 0),
  basis_points INTEGER NOT NULL,
  cap INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TABLE IF NOT EXISTS hand_rake_players (
  hand_id TEXT NOT NULL REFERENCES hand_rake(hand_id),
  seat INTEGER NOT NULL,
  player_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  contributed INTEGER NOT NULL CHECK(contributed >= 0),
  amount INTEGER NOT NULL CHECK(amount >= 0),
  PRIMARY KEY (hand_id, seat)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS hand_rake_account ON hand_rake_players(account_id, hand_id);

CREATE TABLE IF NOT EXISTS account_rake_totals (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  amount INTEGER NOT NULL CHECK(amount >= 0)
);

CREATE TABLE IF NOT EXISTS hand_observers (
  hand_id TEXT NOT NULL,
  account_id TEXT NOT NULL,
  PRIMARY KEY (hand_id, account_id)
);
CREATE INDEX IF NOT EXISTS hand_observers_account ON hand_observers(account_id, hand_id);

CREATE TABLE IF NOT EXISTS hand_replays (
  hand_id TEXT PRIMARY KEY REFERENCES hand_history_records(hand_id),
  frames_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS hand_replay_records (
  hand_id TEXT PRIMARY KEY REFERENCES hand_history_records(hand_id),
  sequence INTEGER NOT NULL,
  ended_at TEXT NOT NULL,
  payload BLOB NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS hand_replay_age ON hand_replay_records(ended_at, sequence);

CREATE TABLE IF NOT EXISTS hand_showdowns (
  hand_id TEXT PRIMARY KEY REFERENCES hand_history_records(hand_id),
  details_json TEXT NOT NULL
) WITHOUT ROWID;

-- Row count and payload bytes of hand_replay_records, kept by the triggers
-- below so that pruning never counts or sums the replay table.
CREATE TABLE IF NOT EXISTS replay_storage_totals (
  singleton INTEGER PRIMARY KEY CHECK(singleton=1),
  rows INTEGER NOT NULL,
  bytes INTEGER NOT NULL
);
INSERT OR IGNORE INTO replay_storage_totals(singleton, rows, bytes)
  SELECT 1, count(*), coalesce(sum(length(payload)), 0) FROM hand_replay_records;
CREATE TRIGGER IF NOT EXISTS replay_insert AFTER INSERT ON hand_replay_records BEGIN
  UPDATE replay_storage_totals SET rows = rows + 1, bytes = bytes + length(NEW.payload) WHERE singleton = 1;
END;
CREATE TRIGGER IF NOT EXISTS replay_delete AFTER DELETE ON hand_replay_records BEGIN
  UPDATE replay_storage_totals SET rows = rows - 1, bytes = bytes - length(OLD.payload) WHERE singleton = 1;
END;
CREATE TRIGGER IF NOT EXISTS replay_update AFTER UPDATE OF payload ON hand_replay_records BEGIN
  UPDATE replay_storage_totals SET bytes = bytes - length(OLD.payload) + length(NEW.payload) WHERE singleton = 1;
END;

CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  expires_at TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS sessions_account ON sessions(account_id);

CREATE TABLE IF NOT EXISTS table_seats (
  table_id TEXT NOT NULL,
  seat INTEGER NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  stack INTEGER NOT NULL,
  sitting_out INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (table_id, seat)
);
CREATE INDEX IF NOT EXISTS table_seats_account ON table_seats(account_id);

CREATE TABLE IF NOT EXISTS table_preferences (
  account_id TEXT NOT NULL REFERENCES accounts(id),
  table_id TEXT NOT NULL,
  manual_blinds INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, table_id)
);

CREATE TABLE IF NOT EXISTS run_it_twice_preferences (
  account_id TEXT NOT NULL REFERENCES accounts(id),
  table_id TEXT NOT NULL,
  enabled INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, table_id)
);

CREATE TABLE IF NOT EXISTS account_betting_preferences (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  run_it_twice_default INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS account_entry_blind_preferences (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  auto_post INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS account_buyin_preferences (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id),
  default_bb INTEGER NOT NULL,
  auto_top_up INTEGER NOT NULL,
  below_bb INTEGER NOT NULL,
  target_bb INTEGER NOT NULL
);
)sql";
  // The totals seed counts replays already stored: payloads of 100, 200 and 300 bytes give rows 3
  // and bytes 600. On an empty table sum() is NULL; without the coalesce, OR IGNORE would skip the
  // row for breaking NOT NULL and the triggers would have nothing to update. Later runs leave the
  // row alone, as they do hand_id_counter, so ids are not rewound. length() counts bytes for a
  // BLOB but characters for text, so payloads must be bound as blobs. A REPLACE over an existing
  // replay fires replay_delete only with recursive_triggers on; otherwise the old row stays
  // counted.
  return script;
}

// Keeps the settings tables apart from SchemaScript. They refer to none of its tables, so the two
// scripts can run in either order, and the string is built once in the same way. No row is seeded
// here: after the script runs on a new database the three tables are empty, and a reader has to
// treat "no row" as a normal state until a first document is written.
const std::string& ServerConfigurationSchema() {
  // CHECK(id=1) together with the primary key holds server_configuration and
  // server_configuration_active to one row each: an insert with id 2 fails the check, and a second
  // insert with id 1 fails on the key. A change therefore has to update or replace the row. The
  // history is keyed by revision instead and grows by one row per revision: once revision 7 is
  // stored, a plain insert of another 7 fails rather than overwriting the older document.
  static const std::string script = R"sql(
CREATE TABLE IF NOT EXISTS server_configuration (
  id INTEGER PRIMARY KEY CHECK(id=1),
  revision INTEGER NOT NULL,
  document TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  actor TEXT NOT NULL,
  source TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS server_configuration_history (
  revision INTEGER PRIMARY KEY,
  document TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  actor TEXT NOT NULL,
  source TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS server_configuration_active (
  id INTEGER PRIMARY KEY CHECK(id=1),
  revision INTEGER NOT NULL,
  document TEXT NOT NULL
);
)sql";
  // No foreign key links these tables, so SQLite does not notice when the current or active
  // revision has no history row, or when the same revision carries different documents. The writer
  // has to keep them in step, using one transaction when a change touches more than one table. The
  // document column is plain TEXT with no json_valid check. In the history, revision is an alias
  // of the rowid, so an insert that leaves it out is not refused: with 7 as the largest it
  // silently gets 8. In the other two tables a missing revision fails on NOT NULL.
  return script;
}

const std::string& CashUSDCSchema() {
  // A position is one row per table and account, so more money for the same table must be added to
  // the existing row; a second plain insert fails on the key. CHECK (cents >= 0) stops an
  // overdraw: taking 600 from 500 would leave -100, so the update fails and the row stays at 500.
  // By default SQLite undoes only that statement and leaves the transaction open, so the caller
  // must still roll back any related ledger writes. A hand_id can be stored once in
  // cash_usdc_hands, and it has no foreign key, so a record may exist without a row in hands.
  static const std::string script = R"sql(
CREATE TABLE IF NOT EXISTS cash_usdc_positions (
  table_id TEXT NOT NULL,
  account_id TEXT NOT NULL REFERENCES accounts(id),
  cents INTEGER NOT NULL CHECK (cents >= 0),
  departed INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (table_id, account_id)
);
CREATE TABLE IF NOT EXISTS cash_usdc_hands (
  hand_id TEXT PRIMARY KEY,
  table_id TEXT NOT NULL,
  record TEXT NOT NULL,
  settled_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cash_usdc_movements (
  ledger_id INTEGER PRIMARY KEY REFERENCES usdc_ledger(id),
  table_name TEXT NOT NULL,
  stakes TEXT NOT NULL
);
-- The table id of each buy-in, refund and cash-out row, so that a reference
-- used again is recognised with its details. Rows written before this table
-- existed have none: their table is unknown.
CREATE TABLE IF NOT EXISTS cash_usdc_references (
  ledger_id INTEGER PRIMARY KEY REFERENCES usdc_ledger(id),
  table_id TEXT NOT NULL
);
)sql";
  // In cash_usdc_movements and cash_usdc_references, ledger_id is the rowid itself, so a ledger
  // row has at most one row in each and a join finds it by direct lookup. A query that needs older
  // movements must use a LEFT JOIN on cash_usdc_references and accept a NULL table_id; an inner
  // join would drop the rows written before that table existed. The foreign keys have no ON DELETE
  // action, so where they are enforced a usdc_ledger row cannot be deleted while either table
  // still refers to it.
  return script;
}

}  // namespace cardora::store
