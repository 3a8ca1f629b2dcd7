/*
 * Stores albums and their shots. Reads and single-statement writes go through Exec, while Create
 * and the shot edits go through InTransaction, so that several statements take effect together or
 * not at all. The three shot methods hand ChangeShot only a small edit function; it does the owner
 * check, the locking and the write. Row counts and empty results are turned into AlbumNotFound or
 * ShotIndexOutOfRange, and driver errors are reported ahead of those. Timestamps come from clock_,
 * not from the database.
 */
#include "services/korvane/internal/adapter/postgres/album_repository.h"

#include <map>

#include <pqxx/transaction>

#include "pkg/album/errors.h"
#include "services/korvane/internal/adapter/postgres/rows.h"

namespace korvane::adapter::postgres {

using album::Album;
using album::Shot;
using album::ShotStatus;

namespace {

// AlbumOf reads these columns by position (0 is id, 7 is updated_at), so a change of order here
// must be made there too. The trailing space lets a WHERE clause be appended directly.
constexpr const char* kAlbumColumns =
    "SELECT id, user_id, name, subject_desc, anchor_url, anchor_job_id, created_at, updated_at FROM albums ";
// Read by position in ShotOf, which skips column 0; List uses that album_id to find the album a
// shot belongs to.
constexpr const char* kShotColumns =
    "SELECT album_id, shot_index, label, direction, image_url, job_id, status, error, generated_at FROM album_shots ";

// Reverses album::StatusName by comparing the text with the name of each candidate. Text that
// matches none of the three reads as kPending rather than as an error.
ShotStatus StatusOf(std::string_view text) {
  for (ShotStatus s : {ShotStatus::kGenerating, ShotStatus::kComplete, ShotStatus::kFailed}) {
    if (album::StatusName(s) == text) return s;
  }
  return ShotStatus::kPending;
}

// Leaves shots empty; Get and List fill them from a second query.
Album AlbumOf(const pqxx::row& row) {
  return Album{.id = TextOf(row[0]),
               .user_id = TextOf(row[1]),
               .name = TextOf(row[2]),
               .subject_desc = TextOf(row[3]),
               .anchor_url = TextOf(row[4]),
               .anchor_job_id = TextOf(row[5]),
               .shots = {},
               .created_at = TimeOf(row[6]),
               .updated_at = TimeOf(row[7])};
}

Shot ShotOf(const pqxx::row& row) {
  return Shot{.index = row[1].as<int>(),
              .label = TextOf(row[2]),
              .direction = TextOf(row[3]),
              .image_url = TextOf(row[4]),
              .job_id = TextOf(row[5]),
              .status = StatusOf(TextOf(row[6])),
              .error = TextOf(row[7]),
              .generated_at = OptionalTimeOf(row[8])};
}

// Runs `work(tx)` in one transaction; a failure becomes `message` around the
// driver's error. `work` may set `outcome` to refuse (the transaction is
// then rolled back).
template <class F>
Error InTransaction(database::Pool& pool, const Context& ctx, std::string_view message, F&& work) {
  // Declared outside the callback because the pool's callback returns nothing; this is how a
  // refusal by `work` gets out.
  Error outcome;
  Error err = pool.Run(ctx, [&](pqxx::connection_base& c) {
    pqxx::work tx(c);
    outcome = work(tx);
    // Without the commit, tx is rolled back when it goes out of scope, which undoes whatever
    // `work` wrote before it refused.
    if (!outcome) tx.commit();
  });
  // Tested before outcome: when the commit itself fails, outcome is still empty and would read as
  // success.
  if (err) return errors::Wrap(message, err);
  return outcome;
}

// Moves the album's updated_at to now; AlbumNotFound unless it is the user's.
Error TouchAlbum(pqxx::work& tx, std::string_view id, std::string_view user_id, domain::Time now) {
  // Serves as owner check and lock in one statement. The updated row stays locked until the
  // transaction ends, so two shot changes in one album take turns even when they concern different
  // shots.
  const pqxx::result touched = tx.exec_params("UPDATE albums SET updated_at = $3 WHERE id = $1 AND user_id = $2",
                                              std::string(id), std::string(user_id), TimeParam(now));
  // No row touched means the id is unknown or the album has another owner; the caller can't tell
  // which.
  return touched.affected_rows() == 0 ? album::AlbumNotFound(id) : Error();
}

}  // namespace

// Stamps the caller's album with one clock reading for both times. The stamp stays in `a` even
// when the insert fails.
Error AlbumRepository::Create(const Context& ctx, Album& a) {
  a.created_at = a.updated_at = clock_();
  return InTransaction(*pool_, ctx, "insert album: {}", [&](pqxx::work& tx) {
    tx.exec_params(
        "INSERT INTO albums (id, user_id, name, subject_desc, anchor_url, anchor_job_id, created_at, updated_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        a.id, a.user_id, a.name, a.subject_desc, a.anchor_url, a.anchor_job_id, TimeParam(a.created_at),
        TimeParam(a.updated_at));
    // Same transaction as the album row, so a failure on any shot leaves neither the album nor the
    // shots before it.
    for (const Shot& shot : a.shots) {
      tx.exec_params(
          "INSERT INTO album_shots (album_id, shot_index, label, direction, image_url, job_id, status, error, "
          "generated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
          a.id, shot.index, shot.label, shot.direction, shot.image_url, shot.job_id,
          std::string(album::StatusName(shot.status)), shot.error, OptionalTimeParam(shot.generated_at));
    }
    return Error();
  });
}

Result<Album> AlbumRepository::Get(const Context& ctx, std::string_view id, std::string_view user_id) {
  std::optional<Album> found;
  Error err = Exec(*pool_, ctx, "get album: {}", [&](pqxx::nontransaction& tx) {
    // Only this query checks the owner; the shots query below can go by album id alone because it
    // runs after this one has found a row.
    pqxx::result rows =
        tx.exec_params(std::string(kAlbumColumns) + "WHERE id = $1 AND user_id = $2", std::string(id), std::string(user_id));
    if (rows.empty()) return;
    found = AlbumOf(rows[0]);
    for (const auto& row :
         tx.exec_params(std::string(kShotColumns) + "WHERE album_id = $1 ORDER BY shot_index", std::string(id))) {
      found->shots.push_back(ShotOf(row));
    }
  });
  // A failed query also leaves found empty, so err has to be tested first or a database failure
  // would be reported as a missing album.
  if (err) return Fail(err);
  if (!found) return Fail(album::AlbumNotFound(id));
  return std::move(*found);
}

// Uses two queries however many albums there are and joins them in memory. If the first returns
// alb_2 and alb_1, position maps alb_2 to 0 and alb_1 to 1, and a shot row of alb_1 is appended to
// albums[1].
Result<std::vector<Album>> AlbumRepository::List(const Context& ctx, std::string_view user_id) {
  std::vector<Album> albums;
  Error err = Exec(*pool_, ctx, "list albums: {}", [&](pqxx::nontransaction& tx) {
    // Holds indexes rather than pointers, since albums may reallocate while it grows.
    std::map<std::string, size_t, std::less<>> position;
    // The id settles the order of albums created at the same moment, so repeated calls list them
    // alike.
    for (const auto& row : tx.exec_params(std::string(kAlbumColumns) + "WHERE user_id = $1 ORDER BY created_at DESC, id",
                                          std::string(user_id))) {
      albums.push_back(AlbumOf(row));
      position[albums.back().id] = albums.size() - 1;
    }
    if (albums.empty()) return;
    for (const auto& row : tx.exec_params(std::string(kShotColumns) +
                                              "WHERE album_id IN (SELECT id FROM albums WHERE user_id = $1) "
                                              "ORDER BY album_id, shot_index",
                                          std::string(user_id))) {
      auto it = position.find(TextOf(row[0]));
      // The queries run one after the other, so an album created in between can have shots here
      // without being in albums; those rows are dropped.
      if (it != position.end()) albums[it->second].shots.push_back(ShotOf(row));
    }
  });
  if (err) return Fail(err);
  return albums;
}

// Names only the albums row; the shots are left to the cascading deletion in the database. The row
// count tells a deletion from an album that is absent or not the user's.
Error AlbumRepository::Delete(const Context& ctx, std::string_view id, std::string_view user_id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "delete album: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params("DELETE FROM albums WHERE id = $1 AND user_id = $2", std::string(id), std::string(user_id))
                   .affected_rows();
  });
  if (err) return err;
  return affected == 0 ? album::AlbumNotFound(id) : Error();
}

// Replaces the URL and the job id together, so an empty argument clears the stored value.
Error AlbumRepository::UpdateAnchor(const Context& ctx, std::string_view id, std::string_view user_id,
                                    std::string_view anchor_url, std::string_view job_id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "update album anchor: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params(
                     "UPDATE albums SET anchor_url = $3, anchor_job_id = $4, updated_at = $5 "
                     "WHERE id = $1 AND user_id = $2",
                     std::string(id), std::string(user_id), std::string(anchor_url), std::string(job_id),
                     TimeParam(clock_()))
                   .affected_rows();
  });
  if (err) return err;
  return affected == 0 ? album::AlbumNotFound(id) : Error();
}

// Leaves anchor_url as it was, so an earlier anchor image stays readable while the new job is
// pending.
Error AlbumRepository::UpdateAnchorJobID(const Context& ctx, std::string_view id, std::string_view user_id,
                                         std::string_view job_id) {
  size_t affected = 0;
  Error err = Exec(*pool_, ctx, "update album anchor job: {}", [&](pqxx::nontransaction& tx) {
    affected = tx.exec_params("UPDATE albums SET anchor_job_id = $3, updated_at = $4 WHERE id = $1 AND user_id = $2",
                              std::string(id), std::string(user_id), std::string(job_id), TimeParam(clock_()))
                   .affected_rows();
  });
  if (err) return err;
  return affected == 0 ? album::AlbumNotFound(id) : Error();
}

// The clock is read once, so the album's updated_at and a generated_at set by `change` are the
// same instant. The template is defined in this source file because only the methods below
// instantiate it.
template <class F>
Error AlbumRepository::ChangeShot(const Context& ctx, std::string_view message, std::string_view id,
                                  std::string_view user_id, int64_t index, F change) {
  const domain::Time now = clock_();
  return InTransaction(*pool_, ctx, message, [&](pqxx::work& tx) -> Error {
    // Comes first so that the album row is locked before the shot row in every shot change, and so
    // that a missing album is reported as AlbumNotFound whatever the index is.
    if (Error err = TouchAlbum(tx, id, user_id, now)) return err;
    pqxx::result rows = tx.exec_params(std::string(kShotColumns) + "WHERE album_id = $1 AND shot_index = $2 FOR UPDATE",
                                       std::string(id), index);
    // The range check is the absence of a row: an album with shots 0 to 2 has none for -1 or 3.
    // Returning the error also rolls back the updated_at written just before.
    if (rows.empty()) return album::ShotIndexOutOfRange(index);
    Shot shot = ShotOf(rows[0]);
    change(shot, now);
    // Label and direction are not written back, so an edit of those in `change` would be lost.
    tx.exec_params(
        "UPDATE album_shots SET image_url = $3, job_id = $4, status = $5, error = $6, generated_at = $7 "
        "WHERE album_id = $1 AND shot_index = $2",
        std::string(id), index, shot.image_url, shot.job_id, std::string(album::StatusName(shot.status)), shot.error,
        OptionalTimeParam(shot.generated_at));
    return Error();
  });
}

Error AlbumRepository::UpdateShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index,
                                  std::string_view job_id, std::string_view image_url, ShotStatus status,
                                  std::string_view error_text) {
  return ChangeShot(ctx, "update album shot: {}", id, user_id, index, [&](Shot& shot, domain::Time now) {
    // An empty job_id keeps the stored one. The URL, status and error have no such exception: a
    // failed result with an empty URL clears an earlier image.
    if (!job_id.empty()) shot.job_id = job_id;
    shot.image_url = image_url;
    shot.status = status;
    shot.error = error_text;
    // For another status the earlier generation time, if there is one, is kept.
    if (status == ShotStatus::kComplete) shot.generated_at = now;
  });
}

Error AlbumRepository::UpdateShotJobID(const Context& ctx, std::string_view id, std::string_view user_id,
                                       int64_t index, std::string_view job_id) {
  return ChangeShot(ctx, "update album shot job: {}", id, user_id, index, [&](Shot& shot, domain::Time) {
    // A worker may finish the job before the service records that it was
    // queued; its result stands.
    const bool finished = shot.status == ShotStatus::kComplete || shot.status == ShotStatus::kFailed;
    // Both conditions matter. A shot that failed under s1 stays failed when s1 is recorded late,
    // but goes back to generating when s2 is recorded. Even on this early return ChangeShot writes
    // the row back and commits, so the album's updated_at moves.
    if (finished && shot.job_id == job_id) return;
    shot.job_id = job_id;
    shot.status = ShotStatus::kGenerating;
  });
}

// Takes the shot back to its state before any job, keeping index, label and direction. Since the
// status is then pending, the next UpdateShotJobID moves it to generating whichever job it names.
Error AlbumRepository::ResetShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index) {
  return ChangeShot(ctx, "reset album shot: {}", id, user_id, index, [](Shot& shot, domain::Time) {
    shot.image_url.clear();
    shot.job_id.clear();
    shot.error.clear();
    shot.status = ShotStatus::kPending;
    shot.generated_at.reset();
  });
}

}  // namespace korvane::adapter::postgres
