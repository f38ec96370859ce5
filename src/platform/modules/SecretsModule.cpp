/*
 * Exports a C-named factory whose caller owns the new store.
 */
#include <QtGlobal>

#include "platform/LibsecretSecretStore.h"
#include "platform/ModuleEntries.h"

extern "C" Q_DECL_EXPORT SecretStore* quillmere_create_secret_store()
{
    return new LibsecretSecretStore();
}
