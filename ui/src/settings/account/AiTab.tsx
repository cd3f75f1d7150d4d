// The AI tab: whether the account's tickets are assessed, the instructions and categories the
// model gets, the account's model, and when and how assessments apply (the shared form).
import { useState } from 'react';
import { core } from '../../api';
import { translate } from '../../i18n';
import { SaveAction, Segmented, SettingRow, SettingsCard, Switch } from '../parts';
import { kBuiltInModels } from './builtInModels';
import type { FormFields } from './form';
import type { AccountRecord } from './types';

interface AiEdits {
  aiEnabled?: boolean;
  instructions?: string;
  categories?: string[];
  aiModel?: string;
}

// The instruction card's patch: only what the user edited, so instructions or categories that
// the assistant or an agent changed while the screen was open are not written back.
export function aiPatch(a: AccountRecord, edits: AiEdits): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  if (edits.aiEnabled !== undefined && edits.aiEnabled !== !!a.aiEnabled) patch.aiEnabled = edits.aiEnabled;
  if (edits.instructions !== undefined && edits.instructions !== (a.instructions ?? '')) patch.instructions = edits.instructions;
  if (edits.categories !== undefined && JSON.stringify(edits.categories) !== JSON.stringify(a.categories ?? [])) patch.categories = edits.categories;
  if (edits.aiModel !== undefined && edits.aiModel.trim() !== (a.aiModel ?? '')) patch.aiModel = edits.aiModel.trim();
  return patch;
}

export function AiTab({ account, form, edit, save, reload }: { account: AccountRecord; form: FormFields; edit: (e: Partial<FormFields>) => void; save: () => Promise<void>; reload: () => Promise<void> | void }) {
  const [edits, setEdits] = useState<AiEdits>({});
  const [newCat, setNewCat] = useState('');
  const a = account;
  const enabled = edits.aiEnabled ?? !!a.aiEnabled;
  const instructions = edits.instructions ?? a.instructions ?? '';
  const categories = edits.categories ?? a.categories ?? [];
  const model = edits.aiModel ?? a.aiModel ?? '';
  const addCategory = () => {
    const name = newCat.trim();
    if (!name || categories.includes(name)) return;
    setEdits((e) => ({ ...e, categories: [...categories, name] }));
    setNewCat('');
  };
  const known = kBuiltInModels.some((m) => m.id === model);
  return (
    <>
      <SettingsCard title={translate('settings.instructionsTitle')} className="instructions">
        <Switch checked={enabled} ariaLabel={translate('settings.aiEnabledSwitch')} onChange={(v) => setEdits((e) => ({ ...e, aiEnabled: v }))} label={translate('settings.aiEnabledText')} />
        <label className="stack">
          <span>{translate('settings.instructions')}</span>
          <textarea rows={5} value={instructions} placeholder={translate('settings.instructionsPh')} onChange={(e) => setEdits((x) => ({ ...x, instructions: e.target.value }))} />
        </label>
        <SettingRow label={translate('settings.accAiModel')} hint={translate('settings.accAiModelHint')} htmlFor={`acc-model-${a.id}`}>
          <select id={`acc-model-${a.id}`} value={model} onChange={(e) => setEdits((x) => ({ ...x, aiModel: e.target.value }))}>
            <option value="">{translate('settings.accAiModelDefault')}</option>
            {kBuiltInModels.map((m) => (
              <option key={m.id} value={m.id}>
                {translate('settings.accAiModelOption', { name: m.name, price: m.price })}
              </option>
            ))}
            {model && !known && <option value={model}>{model}</option>}
          </select>
        </SettingRow>
        <div className="setrow">
          <div className="setrow-label">{translate('settings.categories')}</div>
          <div className="chips">
            {categories.length === 0 && <span className="hint">{translate('settings.noCategories')}</span>}
            {categories.map((c) => (
              <span key={c} className="chip">
                {c}
                <button type="button" className="icon-btn" aria-label={translate('settings.removeCategory', { name: c })} onClick={() => setEdits((e) => ({ ...e, categories: categories.filter((x) => x !== c) }))}>
                  ×
                </button>
              </span>
            ))}
          </div>
          <form
            className="inline-row"
            onSubmit={(e) => {
              e.preventDefault();
              addCategory();
            }}
          >
            <input aria-label={translate('settings.newCategory')} placeholder={translate('settings.newCategory')} value={newCat} onChange={(e) => setNewCat(e.target.value)} />
            <button type="submit" className="secondary">
              {translate('common.add')}
            </button>
          </form>
        </div>
        <SaveAction
          label={translate('settings.saveInstructions')}
          run={async () => {
            const patch = aiPatch(a, edits);
            if (Object.keys(patch).length) await core.accountUpdate(a.id, patch);
            await reload();
            setEdits({});
          }}
        />
      </SettingsCard>
      <SettingsCard title={translate('settings.accAiMode')}>
        <div className="setrow">
          <Segmented
            label={translate('settings.accAiMode')}
            value={form.aiMode as 'auto' | 'manual'}
            onChange={(v) => edit({ aiMode: v })}
            options={[
              { value: 'auto', label: translate('settings.accAiModeAuto') },
              { value: 'manual', label: translate('settings.accAiModeManual') },
            ]}
          />
          <p className="hint">{translate(form.aiMode === 'manual' ? 'settings.accAiManual' : 'settings.accAiAuto')}</p>
        </div>
        <div className="setrow">
          <Segmented
            label={translate('settings.accAiApply')}
            value={form.aiApply as 'review' | 'direct'}
            onChange={(v) => edit({ aiApply: v })}
            options={[
              { value: 'review', label: translate('settings.accAiApplyReview') },
              { value: 'direct', label: translate('settings.accAiApplyDirect') },
            ]}
          />
          <p className="hint">{translate(form.aiApply === 'direct' ? 'settings.accAiDirect' : 'settings.accAiReview')}</p>
        </div>
        <div className="setrow">
          <Switch checked={form.aiSkipReadElsewhere} onChange={(v) => edit({ aiSkipReadElsewhere: v })} label={translate('settings.accAiSkip')} />
          <p className="hint">{translate('settings.accAiSkipHint')}</p>
        </div>
        <SaveAction label={translate('settings.accSaveSettings')} run={save} />
      </SettingsCard>
    </>
  );
}
