// The steps of one MAPI store's migration that other parts of the system
// supply: the e-mail upload controller of the MAPI mail source, the contacts
// and calendar steps of the synchronisation, their counts, and the calendar
// of a resource. MigrationCommon::MigrateMapiUser builds what every step
// shares and asks this table for the rest; a step nobody registered fails
// with E_NOTIMPL and a traced reason when its data type is selected, so a
// run never reports a type migrated that was not.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/guid.h"
#include "platform/hresult.h"

class BaseMigrationTask;
class EventNotifier;
class ExchangeAddressCache;
class IAddrBook;
class IConverterSession;
class IEmailUploadController;
class IMigrationSupport;
class IMigrationUserDb;
class IMsgStore;
class MigrationConfig;
class MigrationStoreStatus;
class NamedPropCache;
class VorlixLogin;
struct StoreEstimation;

// Everything one store's steps see; every pointer is borrowed for the call.
struct MapiUserContext {
  // The store's name for the logs (the source user, or "user:relative name").
  const char16_t* source_user = nullptr;
  const char16_t* destination = nullptr;
  // The domain of the destination address.
  const char16_t* domain = nullptr;
  // Null or empty: no prefix.
  const char16_t* label_prefix = nullptr;
  const char16_t* user_agent = nullptr;
  IMsgStore* store = nullptr;
  IConverterSession* converter = nullptr;
  IAddrBook* address_book = nullptr;
  GUID migration_guid{};
  VorlixLogin* login = nullptr;
  MigrationConfig* config = nullptr;
  // Migration only.
  MigrationStoreStatus* store_status = nullptr;
  IMigrationUserDb* user_db = nullptr;
  BaseMigrationTask* task = nullptr;
  EventNotifier* notifier = nullptr;
  NamedPropCache* named_props = nullptr;
  ExchangeAddressCache* address_cache = nullptr;
  // Estimation only.
  StoreEstimation* store_estimation = nullptr;
};

using MapiStep = std::function<HRESULT(const MapiUserContext& context)>;
using MapiCount = std::function<HRESULT(const MapiUserContext& context, uint32_t* count)>;
// The upload controller of the store and the support that stamps its
// messages; for an estimation the context has no label prefix, status or
// task, and the support is not asked for (null out).
using MapiEmailControllerFactory = std::function<HRESULT(
    const MapiUserContext& context, IEmailUploadController** controller, IMigrationSupport** support)>;

struct MapiUserSteps {
  MapiEmailControllerFactory create_email_controller;
  // Each runs its own retry rule (MigrationCommon::RunRetriedStep).
  MapiStep migrate_contacts;
  MapiStep migrate_calendar;
  MapiStep migrate_resource_calendar;
  MapiCount count_contacts;
  MapiCount count_calendar;
};

class MapiUserStepRegistry {
 public:
  // A copy of the registered steps (safe while another thread registers).
  static MapiUserSteps Get();
  // Changes the registered steps under the registry's lock; the updater sees
  // the current table and sets only the members its part supplies.
  static void Update(const std::function<void(MapiUserSteps* steps)>& updater);
  // Replaces the whole table and hands back the previous one (tests).
  static MapiUserSteps Replace(const MapiUserSteps& steps);
};
