// UnifiedBoxes: the boxes that gather folders of every account, with the VIP people below the
// VIP box. Boxes take no drops.
import { clients } from '../api';
import { errorText } from '../api/errorText';
import { useApp, type MailSelection } from '../frame/AppContext';
import { translate } from '../i18n';
import { Icon } from '../shell/Icon';
import { boxMode, boxNumbers, boxShown, kBoxes, type BoxId } from './boxes';
import { Counter } from './Counter';
import { formatCount } from './counters';
import { item } from './menu';
import { Row, RowText } from './Row';
import { useSidebarPrefs } from './SidebarPrefsProvider';
import type { SideAccount } from './types';

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const collator = new Intl.Collator('pl', { sensitivity: 'base' });
const refuse = {
  onDragOver: (e: React.DragEvent) => {
    e.dataTransfer.dropEffect = 'none';
  },
};

export function UnifiedBoxes({ selection }: { selection: MailSelection }) {
  const app = useApp();
  const p = useSidebarPrefs();
  const accounts = app.accounts as unknown as SideAccount[];
  if (!accounts.length) return null;
  const shown = kBoxes.filter((b) => boxShown(b.id, p.counts, selection === b.id));
  const ordered = p.ordered('boxes', shown, (b) => b.id);
  const keys = ordered.map((b) => b.id);
  const vipOpen = p.expanded('vip');
  const people = [...(p.counts?.vipPeople ?? [])].sort((a, b) => collator.compare(a.name, b.name) || a.id - b.id);
  const vipMode = boxMode('vip', p.modeFor('box:vip'));

  const totals = (n: { total: number; unread: number }) => translate('sidebar.totalsTitle', { total: formatCount(n.total), unread: formatCount(n.unread) });
  return (
    <div className="sb-section" role="group" aria-label={translate('sidebar.boxes')}>
      <h2 className="side-head">{translate('sidebar.boxes')}</h2>
      {ordered.map((b) => {
        const n = boxNumbers(b.id as BoxId, accounts, p.counts);
        const name = translate(`sidebar.box${cap(b.id)}`);
        return (
          <div key={b.id}>
            <Row
              entry={{ scope: 'boxes', key: b.id, keys, countKey: `box:${b.id}` }}
              name={name}
              title={`${translate(`sidebar.box${cap(b.id)}Title`)}\n${totals(n)}`}
              on={selection === b.id}
              className={n.unread > 0 ? 'hasunread' : undefined}
              onOpen={() => app.selectMail(b.id)}
              drop={refuse}
              data={{ 'data-box': b.id }}
              after={
                b.id === 'vip' && people.length > 0 ? (
                  <button
                    type="button"
                    className="sb-chev"
                    aria-expanded={vipOpen}
                    aria-label={translate(vipOpen ? 'sidebar.vipCollapse' : 'sidebar.vipExpand')}
                    title={vipOpen ? undefined : translate('sidebar.vipShow')}
                    onClick={() => p.setExpanded('vip', !vipOpen)}
                  >
                    {vipOpen ? '▾' : '▸'}
                  </button>
                ) : undefined
              }
            >
              <Icon name={b.icon} />
              <RowText name={name}>
                <Counter mode={boxMode(b.id as BoxId, p.modeFor(`box:${b.id}`))} badges={p.badges} numbers={n} />
              </RowText>
            </Row>
            {b.id === 'vip' && vipOpen && people.length > 0 && (
              <div role="group" aria-label={translate('sidebar.vipPeople')}>
                {people.map((person) => {
                  const on = typeof selection === 'object' && selection !== null && 'vip' in selection && (selection as { vip: unknown }).vip === person.id;
                  const title = [person.email && person.email !== person.name ? `${person.name} <${person.email}>` : person.name, totals(person)].join('\n');
                  return (
                    <Row
                      key={person.id}
                      entry={{
                        scope: 'vip',
                        key: String(person.id),
                        keys: [],
                        fixed: true,
                        menu: () => [
                          item(translate('sidebar.vipContactCard'), () => app.openContact(person.id, person.companyId ?? 0)),
                          item(translate('sidebar.vipRemove'), () => {
                            clients.contactUpdate(person.id, { vip: false }).then(
                              () => {
                                p.notify(translate('sidebar.vipRemoved', { name: person.name }));
                                if (on) app.selectMail('vip');
                                p.reloadCounts();
                              },
                              (e: unknown) => p.notify(translate('sidebar.vipRemoveFailed', { error: errorText(e) })),
                            );
                          }),
                        ],
                      }}
                      name={person.name}
                      title={title}
                      indent={20}
                      on={on}
                      className={person.unread > 0 ? 'hasunread' : undefined}
                      onOpen={() => app.selectMail({ vip: person.id } as unknown as MailSelection)}
                      drop={refuse}
                    >
                      <RowText name={person.name}>
                        <Counter mode={vipMode === 'tickets' ? 'all' : vipMode} badges={{ ...p.badges, size: false }} numbers={{ total: person.total, unread: person.unread, size: 0, tickets: 0 }} />
                      </RowText>
                    </Row>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
