// Reading and Writing: what happens to the message read and the one written, read receipts, and
// the images and mailing lists the user decided about.
import { useState } from 'react';
import { compose, outbox, receipts, remoteImages, unsubscribe } from '../../api';
import { useDataLoader } from '../../api/dataLoader';
import { errorText } from '../../api/errorText';
import { useWindowEvent } from '../../api/windowEvents';
import { translate, translatePlural } from '../../i18n';
import { dateTime } from '../../i18n/format';
import { setAutoReadCache } from '../../mail/Reader';
import { composeImageSize, groupByDate, imageSizePixels, listAll, setComposeImageSize, setGroupByDate, setListAll, type ImageSize } from '../../prefs';
import { ErrorLine, SelectSetting, SettingRow, SettingsCard, SettingsPage, Switch, SwitchSetting, useSetting } from '../parts';

const kUndoSeconds = [0, 5, 10, 20, 30];
const kImageSizes: ImageSize[] = ['small', 'medium', 'large', 'original'];

export interface MdnSettings {
  policy: string;
  requestDefault: boolean;
}

export function imageSizeLabel(size: ImageSize): string {
  if (size === 'original') return translate('compose.imgOriginal');
  const name = translate(`compose.img${size.charAt(0).toUpperCase()}${size.slice(1)}`);
  return translate('compose.imgOption', { name, px: imageSizePixels(size) ?? 0 });
}

export function ReadingWritingPage() {
  const autoRead = useSetting<boolean>(
    () => compose.autoreadGet(),
    async (v) => {
      const on = (await compose.autoreadSet(v)) as boolean;
      setAutoReadCache(on);
      return on;
    },
    true,
  );
  const autosave = useSetting<boolean>(() => compose.autosaveGet(), (v) => compose.autosaveSet(v), true);
  const undo = useSetting<string>(
    () => outbox.undoGet().then(String),
    (v) => outbox.undoSet(Number(v)).then(String),
    '',
  );
  const mdn = useSetting<MdnSettings>(() => receipts.settingsGet(), (v) => receipts.settingsSet(v), { policy: 'ask', requestDefault: false }, { optimistic: true });
  const [whole, setWhole] = useState(listAll());
  const [grouped, setGrouped] = useState(groupByDate());
  const [imageSize, setImageSize] = useState<ImageSize>(composeImageSize());
  useWindowEvent('image-size', () => setImageSize(composeImageSize()));
  useWindowEvent('group-by-date', () => setGrouped(groupByDate()));

  return (
    <SettingsPage page="reading" title={translate('settings.navReading')} intro={translate('settings.readingIntro')}>
      <SettingsCard title={translate('settings.readingGroup')}>
        <SwitchSetting label={translate('settings.autoRead')} hint={translate('settings.readingHint', { seconds: 5 })} setting={autoRead} />
        <div className="setrow">
          <Switch
            checked={whole}
            onChange={(v) => {
              setWhole(v);
              setListAll(v);
            }}
            label={translate('common.wholeFolder')}
          />
          <p className="hint">{translate('common.wholeFolderTitle')}</p>
        </div>
        <div className="setrow">
          <Switch
            checked={grouped}
            onChange={(v) => {
              setGrouped(v);
              setGroupByDate(v);
            }}
            label={translate('common.groupByDate')}
          />
          <p className="hint">{translate('common.groupByDateHint')}</p>
        </div>
      </SettingsCard>
      <SettingsCard title={translate('settings.writingGroup')}>
        <SwitchSetting label={translate('settings.autosave')} hint={translate('settings.draftsHint')} setting={autosave} />
        <SelectSetting
          id="set-undo"
          label={translate('settings.undoSend')}
          ariaLabel={translate('settings.undoSendTime')}
          hint={translate('settings.undoSendHint')}
          setting={undo}
          options={kUndoSeconds.map((s) => ({ value: String(s), label: s === 0 ? translate('settings.undoSendOff') : translatePlural('settings.seconds', s) }))}
        />
        <SettingRow label={translate('settings.imageSize')} hint={translate('settings.imageSizeHint')} htmlFor="set-imgsize">
          <select
            id="set-imgsize"
            value={imageSize}
            onChange={(e) => {
              const v = e.target.value as ImageSize;
              setImageSize(v);
              setComposeImageSize(v);
            }}
          >
            {kImageSizes.map((s) => (
              <option key={s} value={s}>
                {imageSizeLabel(s)}
              </option>
            ))}
          </select>
        </SettingRow>
      </SettingsCard>
      <SettingsCard title={translate('settings.mdnTitle')}>
        <SettingRow label={translate('settings.mdnPolicy')} hint={translate('settings.mdnPolicyHint')} htmlFor="set-mdn">
          <select id="set-mdn" disabled={!mdn.loaded} value={mdn.value.policy} onChange={(e) => mdn.change({ ...mdn.value, policy: e.target.value })}>
            {(['ask', 'always', 'never'] as const).map((p) => (
              <option key={p} value={p}>
                {translate(`settings.mdn${p.charAt(0).toUpperCase()}${p.slice(1)}`)}
              </option>
            ))}
          </select>
        </SettingRow>
        <div className="setrow">
          <Switch checked={mdn.value.requestDefault} disabled={!mdn.loaded} onChange={(v) => mdn.change({ ...mdn.value, requestDefault: v })} label={translate('settings.mdnRequest')} />
          <p className="hint">{translate('settings.mdnRequestHint')}</p>
        </div>
        <ErrorLine text={mdn.error} />
      </SettingsCard>
      <PrivacySettings />
    </SettingsPage>
  );
}

interface ImagesSettings {
  defaultAllow: boolean;
  senders: { addr: string }[];
}
interface Unsubscribed {
  sender: string;
  target?: string;
  at?: number;
}

// Images from the internet and the lists unsubscribed from; both reload after every change.
function PrivacySettings() {
  const images = useDataLoader(() => remoteImages.settings() as Promise<ImagesSettings>, []);
  const lists = useDataLoader(() => unsubscribe.list() as Promise<Unsubscribed[]>, []);
  const [error, setError] = useState<string | null>(null);
  const act = async (run: () => Promise<unknown>, reload: () => Promise<void>) => {
    setError(null);
    try {
      await run();
    } catch (e) {
      setError(translate('settings.privacyFailed', { error: errorText(e) }));
    }
    await reload();
  };
  const img = images.data;
  const senders = Array.isArray(img?.senders) ? img.senders : [];
  const unsubscribed = Array.isArray(lists.data) ? lists.data : [];
  return (
    <SettingsCard title={translate('settings.privacyGroup')} className="privacy">
      {images.error && <ErrorLine text={translate('common.loadFailed', { error: images.error })} />}
      <div className="setrow">
        <Switch
          checked={!!img?.defaultAllow}
          disabled={!img}
          onChange={(v) => void act(() => remoteImages.setDefault(v), images.reload)}
          label={translate('settings.remoteImagesDefault')}
        />
        <p className="hint">{translate('settings.remoteImagesDefaultHint')}</p>
      </div>
      <h3>{translate('settings.remoteImagesSenders')}</h3>
      {img && !senders.length && <p className="hint">{translate('settings.remoteImagesSendersNone')}</p>}
      <ul className="setlist-rows" data-list="senders">
        {senders.map((s) => (
          <li key={s.addr}>
            <span className="grow">{s.addr}</span>
            <button type="button" className="link" onClick={() => void act(() => remoteImages.setSender(s.addr, false), images.reload)}>
              {translate('settings.remoteImagesRemove')}
            </button>
          </li>
        ))}
      </ul>
      <h3>{translate('settings.unsubscribedList')}</h3>
      {lists.error && <ErrorLine text={translate('common.loadFailed', { error: lists.error })} />}
      {lists.data !== undefined && !unsubscribed.length && <p className="hint">{translate('settings.unsubscribedNone')}</p>}
      <ul className="setlist-rows" data-list="unsubscribed">
        {unsubscribed.map((u) => (
          <li key={u.sender}>
            <span className="grow" title={u.target}>
              {u.sender}
            </span>
            {u.at ? <span className="hint">{dateTime(u.at)}</span> : null}
            <button type="button" className="link" title={translate('settings.unsubscribedForgetTitle')} onClick={() => void act(() => unsubscribe.forget(u.sender), lists.reload)}>
              {translate('settings.unsubscribedForget')}
            </button>
          </li>
        ))}
      </ul>
      <ErrorLine text={error} />
    </SettingsCard>
  );
}
